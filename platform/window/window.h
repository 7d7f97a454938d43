#pragma once

#include <QString>
#include <QtGlobal>

// Windows of the windowing system (user32), as far as a hidden message window needs them: a
// window class with its procedure, a window of that class, its user data, and the messages
// the system sends it, delivered on the thread that created the window by that thread's
// event loop. The only broadcast here is the power broadcast: on Linux it comes from logind's
// PrepareForSleep signal on the system bus (suspend, then resume from suspend), when there is
// a system bus; tests put in their own. Failing calls set the thread's last error.
namespace window {

struct WindowObject;
using Hwnd = WindowObject *; // null: no window
using WindowProcedure = qintptr (*)(Hwnd window, quint32 message, quintptr wParam, qintptr lParam);

inline constexpr quint32 wmCreate = 0x0001;
inline constexpr quint32 wmDestroy = 0x0002;
inline constexpr quint32 wmNcCreate = 0x0081;
inline constexpr quint32 wmPowerBroadcast = 0x0218;

// The events of WM_POWERBROADCAST (its wParam).
inline constexpr quint32 pbtApmSuspend = 0x4;
inline constexpr quint32 pbtApmResumeSuspend = 0x7;
inline constexpr quint32 pbtApmPowerStatusChange = 0xA;
inline constexpr quint32 pbtApmResumeAutomatic = 0x12;

inline constexpr int gwlpUserData = -21;

// WNDCLASSEXW, with the fields a message window uses.
struct WindowClass
{
    WindowProcedure windowProcedure = nullptr;
    int classExtraBytes = 0;
    int windowExtraBytes = 0;
    void *instance = nullptr;
    QString className;
};

// The program's own module (GetModuleHandleW(nullptr)).
void *moduleHandle();

// The class atom; 0 when the name is taken (errorClassAlreadyExists) or the class is unusable.
quint16 registerClass(const WindowClass &windowClass);
// Sends WM_NCCREATE and WM_CREATE (lParam: the creation parameter) to the procedure before
// it returns. Null when the class is unknown (errorCannotFindWndClass).
Hwnd createWindow(quint32 extendedStyle, const QString &className, const QString &windowName, quint32 style, int x,
                  int y, int width, int height, Hwnd parent, void *menu, void *instance, void *parameter);
bool destroyWindow(Hwnd window);
// gwlpUserData, or a byte offset into the window's extra bytes; the previous value.
qintptr setWindowLongPtr(Hwnd window, int index, qintptr value);
qintptr getWindowLongPtr(Hwnd window, int index);
// What the system does with a message the window's procedure does not handle.
qintptr defWindowProc(Hwnd window, quint32 message, quintptr wParam, qintptr lParam);

// Test hooks: a power broadcast with this event to every window; failures of the two calls.
void broadcastPowerEventForTesting(quint32 event);
enum class FailureForTesting { None, RegisterClass, CreateWindow };
void failForTesting(FailureForTesting failure);

} // namespace window
