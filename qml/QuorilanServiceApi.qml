import QtQuick
import "components/CustomNet.js" as CustomNet

// The one cloud service the program uses and its one request, the product lookup.
Item {
    id: root

    property string serviceName: "Quorilan"
    // The shell hands HALVARUNE_SERVICE_HOST over as `serviceHostOverride` (empty when unset); an engine
    // without that context property uses our own address.
    property string serviceHost: typeof serviceHostOverride === "string" && serviceHostOverride !== ""
                                 ? serviceHostOverride : "https://api.halvarune.app"
    readonly property string productLookupPath: "/api/v1/product/lookup"

    function httpRegister() {
        return CustomNet.register(serviceName, {
                                      "baseUrl": serviceHost,
                                      "timeout": 8000
                                  })
    }

    function lookupProduct(uuid, appVersion) {
        return CustomNet.post(serviceName, productLookupPath, {
                                  "uuId": uuid,
                                  "appVersion": appVersion
                              })
    }
}
