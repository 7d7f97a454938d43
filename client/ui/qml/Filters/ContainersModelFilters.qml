pragma Singleton
import QtQuick
import SortFilterProxyModel 0.2
import ProtocolEnum 1.0

// The filters of the containers list, shared by every list of protocols or services:
// a page gives one of the lists below to its SortFilterProxyModel.
Item {
    ValueFilter {
        id: vpnTypeFilter
        roleName: "serviceType"
        value: ProtocolEnum.Vpn
    }

    ValueFilter {
        id: serviceTypeFilter
        roleName: "serviceType"
        value: ProtocolEnum.Other
    }

    ValueFilter {
        id: supportedFilter
        roleName: "isSupported"
        value: true
    }

    ValueFilter {
        id: installedFilter
        roleName: "isInstalled"
        value: true
    }

    ValueFilter {
        id: installationAllowedFilter
        roleName: "isInstallationAllowed"
        value: true
    }

    // A protocol is shown for setting up when this platform runs it and it is either
    // there already or may be installed.
    AnyOf {
        id: installedOrAllowedFilter
        filters: [installedFilter, installationAllowedFilter]
    }

    function getWriteAccessProtocolsListFilters() {
        return [vpnTypeFilter, supportedFilter, installedOrAllowedFilter]
    }

    function getReadAccessProtocolsListFilters() {
        return [vpnTypeFilter, installedFilter]
    }

    function getWriteAccessServicesListFilters() {
        return [serviceTypeFilter]
    }

    function getReadAccessServicesListFilters() {
        return [serviceTypeFilter, installedFilter]
    }
}
