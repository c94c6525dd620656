import QtQuick
import QtTest
import QuorilanSync

TestCase {
    id: root

    function settle(promise) {
        const out = {
            "done": false
        }
        promise.then(v => {
                         out.done = true
                         out.ok = true
                         out.value = v
                     }, e => {
                         out.done = true
                         out.ok = false
                         out.value = e
                     })
        tryVerify(() => out.done, 5000, "the lookup never settled")
        return out
    }

    function init() {
        cloud.reset()
        CustomNet.unregister("Quorilan")
    }

    function test_members() {
        const api = createTemporaryObject(apiComponent, root)
        compare(api.serviceName, "Quorilan")
        compare(api.serviceHost, testSupport.cloudBase)
    }

    function test_default_host_without_override() {
        const host = testSupport.runInFreshEngine("import QtQuick; import QuorilanSync; Item { property var result; "
                                                  + "QuorilanServiceApi { id: api } "
                                                  + "Component.onCompleted: result = api.serviceHost }")
        compare(host, "https://api.halvarune.app")
    }

    // The service table is the one shared library instance: what the wrapper registers is what every
    // other importer of the library sees.
    function test_httpRegister_registers_the_shared_service() {
        const api = createTemporaryObject(apiComponent, root)
        api.httpRegister()
        const cfg = CustomNet.config("Quorilan")
        compare(cfg.baseUrl, testSupport.cloudBase)
        compare(cfg.timeout, 8000)
        compare([cfg.retries, cfg.retryDelay, cfg.backoff, cfg.json], [2, 600, 2, true])
    }

    function test_lookup_before_register_throws() {
        const api = createTemporaryObject(apiComponent, root)
        let thrown = ""
        try {
            api.lookupProduct("HVR-A1B2C3D4E5F60001", "2.8.5")
        } catch (e) {
            thrown = e.message
        }
        compare(thrown, "net.request: 未找到服务 'Quorilan'，请先 register(...)")
    }

    function test_lookup_sends_the_body_and_reads_the_record() {
        const api = createTemporaryObject(apiComponent, root)
        api.httpRegister()
        const out = settle(api.lookupProduct("HVR-A1B2C3D4E5F60001", Qt.application.version))
        verify(out.ok, JSON.stringify(out.value))
        const seen = cloud.requests("/api/v1/product/lookup")
        compare(seen.length, 1)
        compare(seen[0].method, "POST")
        compare(seen[0].body, "{\"uuId\":\"HVR-A1B2C3D4E5F60001\",\"appVersion\":\"2.8.5\"}")
        compare(out.value.status, 200)
        compare(out.value.data.success, true)
        const record = out.value.data.data
        compare(record.productId, "hvr-strip-01")
        compare(record.productVersion, "1.0.0")
        compare(record.productFile, testSupport.cloudBase + "/files/sample-panel.zip")
    }

    function test_lookup_of_an_unknown_device() {
        const api = createTemporaryObject(apiComponent, root)
        api.httpRegister()
        const out = settle(api.lookupProduct("not-a-known-uuid", "2.8.5"))
        verify(out.ok)
        compare(out.value.data.success, false)
    }

    function test_lookup_failure_is_an_error_object() {
        const api = createTemporaryObject(apiComponent, root)
        api.httpRegister()
        cloud.script("/api/v1/product/lookup", [{
                                                    "status": 500,
                                                    "message": "lookup broke"
                                                }])
        const out = settle(api.lookupProduct("HVR-A1B2C3D4E5F60001", "2.8.5"))
        verify(!out.ok)
        compare(out.value.status, 500)
        compare(out.value.message, "lookup broke")
    }

    function test_product_image_is_served() {
        const xhr = new XMLHttpRequest()
        xhr.open("GET", testSupport.cloudBase + "/files/sample-device.png", false)
        xhr.send()
        compare(xhr.status, 200)
        compare(xhr.getResponseHeader("Content-Type"), "image/png")
    }

    name: "QuorilanServiceApi"

    Component {
        id: apiComponent

        QuorilanServiceApi {}
    }

    CloudStandIn {
        id: cloud
    }
}
