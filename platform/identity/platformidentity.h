#pragma once

#include <QString>

// Which operating system this build behaves as. The programs are made for Windows; where
// they branch on the platform (a page shown, a default chosen, the product type sent to the
// service API) this build takes the Windows branch, because the layers beside this one
// stand in for the Windows facilities those branches rely on.
namespace platformidentity {

enum class OperatingSystem { Windows, MacOs, Linux, Android, Ios };

inline constexpr OperatingSystem currentOperatingSystem = OperatingSystem::Windows;

inline constexpr bool isWindows()
{
    return currentOperatingSystem == OperatingSystem::Windows;
}

// The product type the service API is told ("windows").
QString productType();

} // namespace platformidentity
