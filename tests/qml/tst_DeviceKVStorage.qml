import QtQuick
import QtTest
import QuorilanSync

TestCase {
    id: root

    property string settingsFile: ""

    readonly property var stampPattern: /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/

    readonly property string firstRun: "import QtQuick; import QuorilanSync; Item { property var result; "
                                       + "DeviceKVStorage { id: platformKV; objectName: \"platform\" } "
                                       + "DeviceKVStorage { id: devKV; objectName: \"deviceList\" } "
                                       + "Component.onCompleted: { "
                                       + "  platformKV.set(\"platform\", \"language\", 2); "
                                       + "  devKV.setMultiple(\"zeta-uuid\", { name: \"Zeta\", onlineStatus: false, "
                                       + "    firmware: \"1.0.3\", nothing: null, bright: 0.75, zones: [1, 5, 9], "
                                       + "    nested: { a: { b: \"c\" } } }); "
                                       + "  devKV.set(\"alpha-uuid\", \"switch\", true); "
                                       + "  devKV.set(\"mid-uuid\", \"gameVideoSync\", \"1400030105\"); "
                                       + "  result = { platform: platformKV.devices, devices: devKV.devices }; } }"

    readonly property string secondRun: "import QtQuick; import QuorilanSync; Item { property var result; "
                                        + "DeviceKVStorage { id: platformKV; objectName: \"platform\" } "
                                        + "DeviceKVStorage { id: devKV; objectName: \"deviceList\" } "
                                        + "Component.onCompleted: result = { uuids: devKV.getAllUuids(), "
                                        + "  platform: platformKV.devices, devices: devKV.devices, "
                                        + "  language: platformKV.get(\"platform\", \"language\", 0), "
                                        + "  nothing: devKV.get(\"zeta-uuid\", \"nothing\", \"dflt\") } }"

    // Group name -> list of key names, as the INI file on disk has them.
    function iniLayout(text) {
        const groups = {}
        let current = null
        const lines = text.split(/\r?\n/)
        for (let i = 0; i < lines.length; ++i) {
            const line = lines[i].trim()
            const m = /^\[(.*)\]$/.exec(line)
            if (m) {
                current = m[1]
                groups[current] = []
            } else if (current !== null && line.indexOf("=") > 0) {
                groups[current].push(line.substring(0, line.indexOf("=")).trim())
            }
        }
        return groups
    }

    function makeStorage(name) {
        return createTemporaryObject(storageComponent, root, {
                                         "objectName": name === undefined ? "deviceList" : name
                                     })
    }

    function init() {
        settingsFile = testSupport.freshSettingsFile()
    }

    function cleanup() {
        testSupport.stopCapture()
    }

    function test_storageKey_follows_objectName() {
        const kv = makeStorage("platform")
        compare(kv._storageKey, "platform")
        kv.objectName = ""
        compare(kv._storageKey, "DefaultStorage")
        kv.objectName = "deviceList"
        compare(kv._storageKey, "deviceList")
    }

    function test_group_on_disk_data() {
        return [{
                    "tag": "platform instance",
                    "objectName": "platform",
                    "group": "platform"
                }, {
                    "tag": "device list instance",
                    "objectName": "deviceList",
                    "group": "deviceList"
                }, {
                    "tag": "no objectName",
                    "objectName": "",
                    "group": "DefaultStorage"
                }]
    }

    function test_group_on_disk(data) {
        const result = testSupport.runInFreshEngine(
                         "import QtQuick; import QuorilanSync; Item { property var result; "
                         + "DeviceKVStorage { id: kv; objectName: \"" + data.objectName + "\" } "
                         + "Component.onCompleted: result = kv.set(\"rec\", \"k\", \"v\") }")
        compare(result, true)
        const layout = iniLayout(testSupport.readFile(settingsFile))
        compare(Object.keys(layout), [data.group])
        compare(layout[data.group], ["devices"])
    }

    function test_set_rejects_falsy_names_data() {
        return [{
                    "tag": "empty key",
                    "uuid": "u1",
                    "key": ""
                }, {
                    "tag": "undefined key",
                    "uuid": "u1",
                    "key": undefined
                }, {
                    "tag": "empty uuid",
                    "uuid": "",
                    "key": "k"
                }, {
                    "tag": "uuid 0",
                    "uuid": 0,
                    "key": "k"
                }, {
                    "tag": "null uuid",
                    "uuid": null,
                    "key": "k"
                }, {
                    "tag": "NaN uuid",
                    "uuid": NaN,
                    "key": "k"
                }]
    }

    function test_set_rejects_falsy_names(data) {
        const kv = makeStorage()
        const spy = createTemporaryObject(spyComponent, root, {
                                              "target": kv,
                                              "signalName": "devicesChanged"
                                          })
        compare(kv.set(data.uuid, data.key, "value"), false)
        compare(spy.count, 0, "a rejected set replaced the map")
        compare(kv.getAllUuidNum(), 0)
    }

    function test_set_stamps_after_the_change() {
        const kv = makeStorage()
        const before = Date.now()
        verify(kv.set("u1", "_lastUpdate", "caller's own stamp"))
        const after = Date.now()
        const stamp = kv.get("u1", "_lastUpdate")
        verify(stampPattern.test(stamp), "not an ISO 8601 UTC stamp: " + stamp)
        compare(stamp.length, 24)
        verify(Date.parse(stamp) >= before - 1 && Date.parse(stamp) <= after + 1, stamp)
        compare(Object.keys(kv.getAll("u1")), ["_lastUpdate"])
    }

    function test_setMultiple_argument_kinds_data() {
        return [{
                    "tag": "null object creates a stamped record",
                    "obj": null,
                    "ok": true,
                    "fields": ["_lastUpdate"]
                }, {
                    "tag": "string is refused",
                    "obj": "name=x",
                    "ok": false,
                    "fields": null
                }, {
                    "tag": "number is refused",
                    "obj": 5,
                    "ok": false,
                    "fields": null
                }, {
                    "tag": "array passes with its indexes as fields",
                    "obj": ["a", "b"],
                    "ok": true,
                    "fields": ["0", "1", "_lastUpdate"]
                }, {
                    "tag": "object fields are copied",
                    "obj": {
                        "name": "Strip",
                        "onlineStatus": true
                    },
                    "ok": true,
                    "fields": ["name", "onlineStatus", "_lastUpdate"]
                }]
    }

    function test_setMultiple_argument_kinds(data) {
        const kv = makeStorage()
        compare(kv.setMultiple("u1", data.obj), data.ok)
        if (data.fields === null) {
            compare(kv.getAllUuids(), [])
        } else {
            compare(Object.keys(kv.getAll("u1")).sort(), data.fields.slice().sort())
            verify(stampPattern.test(kv.get("u1", "_lastUpdate")))
        }
    }

    function test_setMultiple_rejects_falsy_uuid() {
        const kv = makeStorage()
        compare(kv.setMultiple("", {
                                   "a": 1
                               }), false)
        compare(kv.setMultiple(0, {
                                   "a": 1
                               }), false)
        compare(kv.getAllUuidNum(), 0)
    }

    function test_setMultiple_merges_and_replaces_stamp() {
        const kv = makeStorage()
        verify(kv.set("u1", "switch", true))
        verify(kv.set("u1", "name", "old"))
        verify(kv.setMultiple("u1", {
                                  "name": "new",
                                  "usbPath": "/dev/hidraw3",
                                  "_lastUpdate": "1999-01-01T00:00:00.000Z"
                              }))
        compare(kv.get("u1", "switch"), true)
        compare(kv.get("u1", "name"), "new")
        compare(kv.get("u1", "usbPath"), "/dev/hidraw3")
        verify(kv.get("u1", "_lastUpdate") !== "1999-01-01T00:00:00.000Z")
    }

    function test_get_answers_data() {
        return [{
                    "tag": "stored null is returned, not the default",
                    "uuid": "u1",
                    "key": "nothing",
                    "dflt": "fallback",
                    "expected": null
                }, {
                    "tag": "absent field gives the default",
                    "uuid": "u1",
                    "key": "missing",
                    "dflt": "fallback",
                    "expected": "fallback"
                }, {
                    "tag": "absent field without default gives null",
                    "uuid": "u1",
                    "key": "missing",
                    "dflt": undefined,
                    "expected": null
                }, {
                    "tag": "unknown record gives the default",
                    "uuid": "u9",
                    "key": "switch",
                    "dflt": false,
                    "expected": false
                }, {
                    "tag": "inherited name is not a field",
                    "uuid": "u1",
                    "key": "toString",
                    "dflt": "fallback",
                    "expected": "fallback"
                }, {
                    "tag": "inherited name is not a record",
                    "uuid": "constructor",
                    "key": "name",
                    "dflt": "fallback",
                    "expected": "fallback"
                }, {
                    "tag": "stored false is returned",
                    "uuid": "u1",
                    "key": "switch",
                    "dflt": true,
                    "expected": false
                }]
    }

    function test_get_answers(data) {
        const kv = makeStorage()
        verify(kv.setMultiple("u1", {
                                  "nothing": null,
                                  "switch": false
                              }))
        const value = data.dflt === undefined ? kv.get(data.uuid, data.key) : kv.get(data.uuid, data.key,
                                                                                        data.dflt)
        compare(value, data.expected)
    }

    function test_get_and_getAll_hand_out_the_stored_values() {
        const kv = makeStorage()
        verify(kv.set("u1", "list", [1, 2]))
        verify(kv.getAll("u1") === kv.getAll("u1"))
        verify(kv.get("u1", "list") === kv.getAll("u1").list)
        // A change made through the handed-out record goes out with the next write of the instance.
        kv.getAll("u1").extra = "in place"
        verify(kv.set("u1", "other", 1))
        compare(kv.get("u1", "extra"), "in place")

        const unknown = kv.getAll("nobody")
        compare(JSON.stringify(unknown), "{}")
        unknown.x = 1
        compare(kv.getAllUuids(), ["u1"])
    }

    function test_undefined_field_gone_after_next_write() {
        const kv = makeStorage()
        verify(kv.setMultiple("u1", {
                                  "gone": undefined,
                                  "kept": 1
                              }))
        verify(kv.set("u1", "more", 2))
        verify(!kv.getAll("u1").hasOwnProperty("gone"))
        compare(kv.get("u1", "kept"), 1)
    }

    function test_removeKey_data() {
        return [{
                    "tag": "unknown record",
                    "uuid": "u9",
                    "key": "name",
                    "ok": false
                }, {
                    "tag": "missing field",
                    "uuid": "u1",
                    "key": "missing",
                    "ok": false
                }, {
                    "tag": "inherited field",
                    "uuid": "u1",
                    "key": "hasOwnProperty",
                    "ok": false
                }, {
                    "tag": "existing field",
                    "uuid": "u1",
                    "key": "name",
                    "ok": true
                }]
    }

    function test_removeKey(data) {
        const kv = makeStorage()
        verify(kv.set("u1", "name", "Strip"))
        const before = JSON.stringify(kv.devices)
        compare(kv.removeKey(data.uuid, data.key), data.ok)
        if (data.ok) {
            verify(!kv.getAll("u1").hasOwnProperty(data.key))
            compare(kv.get("u1", "_lastUpdate"), JSON.parse(before).u1._lastUpdate, "removeKey must not stamp")
        } else {
            compare(JSON.stringify(kv.devices), before)
        }
    }

    function test_removeKey_of_last_field_removes_record() {
        const kv = makeStorage()
        verify(kv.set("u1", "name", "Strip"))
        verify(kv.set("u2", "name", "Bar"))
        compare(kv.getAllUuidNum(), 2)
        verify(kv.removeKey("u1", "name"))
        compare(kv.getAllUuidNum(), 2) // the stamp is still a field
        verify(kv.removeKey("u1", "_lastUpdate"))
        compare(kv.getAllUuidNum(), 1)
        compare(kv.getAllUuids(), ["u2"])
    }

    function test_removeDevice_unknown_changes_and_logs_nothing() {
        const kv = makeStorage()
        verify(kv.set("u1", "name", "Strip"))
        const before = JSON.stringify(kv.devices)
        testSupport.startCapture()
        compare(kv.removeDevice("u9"), false)
        compare(kv.removeDevice(""), false)
        compare(kv.removeDevice("toString"), false)
        const lines = testSupport.stopCapture()
        compare(lines.filter(l => l.indexOf("已删除设备") >= 0), [])
        compare(JSON.stringify(kv.devices), before)
    }

    function test_removeDevice_keeps_other_records() {
        const kv = makeStorage()
        verify(kv.setMultiple("u1", {
                                  "name": "Strip"
                              }))
        verify(kv.setMultiple("u2", {
                                  "name": "Bar",
                                  "switch": true
                              }))
        const other = JSON.stringify(kv.getAll("u2"))
        testSupport.startCapture()
        verify(kv.removeDevice("u1"))
        const lines = testSupport.stopCapture()
        verify(lines.indexOf("已删除设备: u1") >= 0, JSON.stringify(lines))
        compare(kv.getAllUuids(), ["u2"])
        compare(JSON.stringify(kv.getAll("u2")), other)
    }

    function test_clearAll_empties_the_map() {
        const kv = makeStorage()
        verify(kv.set("u1", "a", 1))
        verify(kv.set("u2", "a", 1))
        kv.clearAll()
        compare(kv.getAllUuids(), [])
        compare(kv.getAllUuidNum(), 0)
    }

    function test_names_in_order_first_written_within_a_run() {
        const kv = makeStorage()
        verify(kv.set("zeta", "a", 1))
        verify(kv.set("alpha", "a", 1))
        verify(kv.set("zeta", "b", 2))
        verify(kv.set("mid", "a", 1))
        compare(kv.getAllUuids(), ["zeta", "alpha", "mid"])
    }

    function test_unserialisable_value_is_refused_data() {
        return [{
                    "tag": "set",
                    "multiple": false,
                    "warning": /^保存失败:/
                }, {
                    "tag": "setMultiple",
                    "multiple": true,
                    "warning": /^批量保存失败:/
                }]
    }

    // A value with a cycle cannot go through the JSON round trip; storing it would break every
    // later write of the instance. It is refused with the warning, and the map stays usable.
    function test_unserialisable_value_is_refused(data) {
        const kv = makeStorage()
        verify(kv.set("u1", "name", "Strip"))
        const before = JSON.stringify(kv.devices)
        const cyclic = {
            "a": 1
        }
        cyclic.self = cyclic
        ignoreWarning(data.warning)
        const ok = data.multiple ? kv.setMultiple("u1", {
                                                          "bad": cyclic
                                                      }) : kv.set("u1", "bad", cyclic)
        compare(ok, false)
        compare(JSON.stringify(kv.devices), before)
        verify(kv.set("u1", "name", "Renamed"))
        compare(kv.get("u1", "name"), "Renamed")
    }

    function test_proto_as_name_is_an_ordinary_record() {
        const kv = makeStorage()
        verify(kv.set("__proto__", "k", "v"))
        compare(kv.getAllUuids(), ["__proto__"])
        compare(kv.get("__proto__", "k"), "v")
        verify(kv.set("u1", "__proto__", "field"))
        compare(kv.get("u1", "__proto__"), "field")
    }

    // The settings layer puts the empty map into the file as soon as the storage exists, so only the
    // record itself shows that the change was written.
    function test_written_shortly_after_a_change() {
        const kv = makeStorage()
        verify(kv.set("u1", "name", "Strip"))
        tryVerify(function () {
            const onDisk = testSupport.storedMap(settingsFile, "deviceList")
            return onDisk && onDisk.u1 && onDisk.u1.name === "Strip"
        }, 5000, "the change did not reach the settings file while the storage lived")
        const onDisk = testSupport.storedMap(settingsFile, "deviceList")
        compare(Object.keys(onDisk), ["u1"])
        compare(onDisk.u1._lastUpdate, kv.get("u1", "_lastUpdate"))
    }

    // The first engine is destroyed right after writing, well inside the settings layer's write delay:
    // the records must reach the file on the way out and be in place when the next run's owners complete.
    function test_records_survive_a_restart() {
        const first = testSupport.runInFreshEngine(firstRun)
        verify(typeof first === "object" && first !== null, String(first))

        const layout = iniLayout(testSupport.readFile(settingsFile))
        compare(Object.keys(layout).sort(), ["deviceList", "platform"])
        compare(layout.platform, ["devices"])
        compare(layout.deviceList, ["devices"])

        const second = testSupport.runInFreshEngine(secondRun)
        verify(typeof second === "object" && second !== null, String(second))
        compare(second.uuids, ["alpha-uuid", "mid-uuid", "zeta-uuid"])
        compare(second.devices, first.devices)
        compare(second.platform, first.platform)
        compare(second.language, 2)
        compare(second.nothing, null)
        compare(second.devices["zeta-uuid"].zones, [1, 5, 9])
        compare(second.devices["zeta-uuid"].nested.a.b, "c")
        verify(stampPattern.test(second.devices["alpha-uuid"]._lastUpdate))
    }

    function test_restart_after_clearAll_and_removals() {
        testSupport.runInFreshEngine("import QtQuick; import QuorilanSync; Item { property var result; "
                                     + "DeviceKVStorage { id: kv; objectName: \"deviceList\" } "
                                     + "Component.onCompleted: { kv.set(\"a\", \"k\", 1); kv.set(\"b\", \"k\", 2); "
                                     + "kv.set(\"c\", \"k\", 3); result = true } }")
        testSupport.runInFreshEngine("import QtQuick; import QuorilanSync; Item { property var result; "
                                     + "DeviceKVStorage { id: kv; objectName: \"deviceList\" } "
                                     + "Component.onCompleted: { kv.removeDevice(\"b\"); kv.removeKey(\"c\", \"k\"); "
                                     + "result = true } }")
        const after = testSupport.runInFreshEngine("import QtQuick; import QuorilanSync; Item { property var result; "
                                                   + "DeviceKVStorage { id: kv; objectName: \"deviceList\" } "
                                                   + "Component.onCompleted: result = kv.getAllUuids() }")
        compare(after, ["a", "c"])
        testSupport.runInFreshEngine("import QtQuick; import QuorilanSync; Item { property var result; "
                                     + "DeviceKVStorage { id: kv; objectName: \"deviceList\" } "
                                     + "Component.onCompleted: { kv.clearAll(); result = true } }")
        const cleared = testSupport.runInFreshEngine("import QtQuick; import QuorilanSync; Item { property var result; "
                                                     + "DeviceKVStorage { id: kv; objectName: \"deviceList\" } "
                                                     + "Component.onCompleted: result = kv.getAllUuidNum() }")
        compare(cleared, 0)
    }

    name: "DeviceKVStorage"

    Component {
        id: storageComponent

        DeviceKVStorage {}
    }

    Component {
        id: spyComponent

        SignalSpy {}
    }
}
