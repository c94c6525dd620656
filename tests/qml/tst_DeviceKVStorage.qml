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

    // One run of the program's two storages in an engine of their own: `body` is the completion
    // handler's code, with the storages as platformKV and devKV and `result` to answer with.
    function runStorages(body) {
        return testSupport.runInFreshEngine("import QtQuick; import QuorilanSync; Item { property var result; "
                                            + "DeviceKVStorage { id: platformKV; objectName: \"platform\" } "
                                            + "DeviceKVStorage { id: devKV; objectName: \"deviceList\" } "
                                            + "Component.onCompleted: { " + body + " } }")
    }

    readonly property string readBack: "result = { uuids: devKV.getAllUuids(), count: devKV.getAllUuidNum(), "
                                       + "rx: devKV.get(\"rx\", \"name\", \"none\"), ry: devKV.getAll(\"ry\"), "
                                       + "language: platformKV.get(\"platform\", \"language\", 0) }; "

    // A settings file as the storages write it: a preference and the device records rx, ry and rz.
    function writeSampleFile() {
        runStorages("platformKV.set(\"platform\", \"language\", 2); devKV.setMultiple(\"rx\", { name: \"X\" }); "
                    + "devKV.setMultiple(\"ry\", { name: \"Y\" }); devKV.setMultiple(\"rz\", { name: \"Z\" }); "
                    + "result = true")
        return testSupport.readFile(settingsFile)
    }

    // The text of the value of "devices" in `group`, as the file holds it.
    function storedText(text, group) {
        const start = text.indexOf("devices=", text.indexOf("[" + group + "]")) + "devices=".length
        return text.substring(start, text.indexOf("\n", start))
    }

    function withStoredText(text, group, value) {
        const start = text.indexOf("devices=", text.indexOf("[" + group + "]")) + "devices=".length
        return text.substring(0, start) + value + text.substring(text.indexOf("\n", start))
    }

    function warningsOf(lines, name) {
        const prefix = "DeviceKVStorage \"" + name + "\": "
        return lines.filter(line => line.indexOf(prefix) === 0)
    }

    // Bytes that look like nothing, the same on every run.
    function noise(length, seed) {
        let state = seed
        let bytes = ""
        for (let i = 0; i < length; ++i) {
            state = (state * 1103515245 + 12345) % 2147483648
            bytes += String.fromCharCode(state >> 16 & 0xff)
        }
        return bytes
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

    // Bindings that read the map (the preferences) follow every write at once, not only when the map
    // goes to the settings object.
    function test_every_write_is_announced_at_once() {
        const kv = makeStorage()
        const spy = createTemporaryObject(spyComponent, root, {
                                              "target": kv,
                                              "signalName": "devicesChanged"
                                          })
        verify(kv.set("u1", "name", "Strip"))
        compare(spy.count, 1)
        verify(kv.setMultiple("u1", {
                                  "switch": true
                              }))
        compare(spy.count, 2)
        verify(kv.removeKey("u1", "switch"))
        compare(spy.count, 3)
        verify(kv.removeDevice("u1"))
        compare(spy.count, 4)
        kv.clearAll()
        compare(spy.count, 5)
    }

    function test_caller_changes_after_a_write_stay_the_callers() {
        const kv = makeStorage()
        const zones = [1, 5]
        const record = {
            "name": "Strip",
            "nested": {
                "a": 1
            }
        }
        verify(kv.set("u1", "zones", zones))
        verify(kv.setMultiple("u2", record))
        zones.push(9)
        record.name = "Changed"
        record.nested.a = 2
        compare(kv.get("u1", "zones"), [1, 5])
        compare(kv.get("u2", "name"), "Strip")
        compare(kv.get("u2", "nested"), {
                    "a": 1
                })
        verify(kv.getAll("u2") !== record)
    }

    function test_values_kept_as_json_leaves_them_data() {
        return [{
                    "tag": "NaN is null",
                    "value": NaN,
                    "kept": true,
                    "expected": null
                }, {
                    "tag": "infinity is null",
                    "value": -Infinity,
                    "kept": true,
                    "expected": null
                }, {
                    "tag": "undefined removes the field",
                    "value": undefined,
                    "kept": false
                }, {
                    "tag": "a function removes the field",
                    "value": function () {
                        return 1
                    },
                    "kept": false
                }, {
                    "tag": "a date is its ISO text",
                    "value": new Date(Date.UTC(2026, 0, 2, 3, 4, 5)),
                    "kept": true,
                    "expected": "2026-01-02T03:04:05.000Z"
                }, {
                    "tag": "an undefined member is left out",
                    "value": {
                        "a": undefined,
                        "b": [1, undefined]
                    },
                    "kept": true,
                    "expected": {
                        "b": [1, null]
                    }
                }]
    }

    // What a write leaves is what the file will hold, right after the write, through set and setMultiple.
    function test_values_kept_as_json_leaves_them(data) {
        const kv = makeStorage()
        for (let multiple = 0; multiple < 2; ++multiple) {
            verify(kv.setMultiple("u1", {
                                      "field": "old",
                                      "other": 1
                                  }))
            const written = {
                "field": data.value
            }
            verify(multiple ? kv.setMultiple("u1", written) : kv.set("u1", "field", data.value))
            compare(kv.getAll("u1").hasOwnProperty("field"), data.kept, multiple ? "setMultiple" : "set")
            if (data.kept)
                compare(kv.get("u1", "field"), data.expected)
            compare(kv.get("u1", "other"), 1)
        }
    }

    // A caller may change a record it was handed; whatever it put there goes out with the next write as
    // JSON leaves it, and the write goes through.
    function test_caller_changes_in_a_handed_out_record_are_written_as_json_leaves_them() {
        const kv = makeStorage()
        verify(kv.setMultiple("u1", {
                                  "name": "Strip"
                              }))
        const record = kv.getAll("u1")
        record.callback = function () {
            return 1
        }
        record.nothing = undefined
        record.level = NaN
        record.zones = [1, undefined]
        testSupport.startCapture()
        verify(kv.set("u1", "switch", true))
        tryVerify(function () {
            const onDisk = testSupport.storedMap(settingsFile, "deviceList")
            return onDisk && onDisk.u1 && onDisk.u1.switch === true
        }, 5000, "the write did not reach the file")
        compare(warningsOf(testSupport.stopCapture(), "deviceList"), [])
        const stored = testSupport.storedMap(settingsFile, "deviceList").u1
        compare(Object.keys(stored).sort(), ["_lastUpdate", "level", "name", "switch", "zones"])
        compare(stored.level, null)
        compare(stored.zones, [1, null])
    }

    function test_value_that_is_not_a_map_data() {
        return [{
                    "tag": "text",
                    "stored": "hello",
                    "says": "the text \"hello\""
                }, {
                    "tag": "number",
                    "stored": "5",
                    "says": "the text \"5\""
                }, {
                    "tag": "list of texts",
                    "stored": "a, b",
                    "says": "a list"
                }, {
                    "tag": "list of numbers",
                    "stored": "@Variant(\\0\\0\\0\\t\\0\\0\\0\\x2\\0\\0\\0\\x2\\0\\0\\0\\x1\\0\\0\\0\\x2\\0\\0\\0\\x2)",
                    "says": "a list"
                }, {
                    "tag": "value of an unknown type",
                    "stored": "@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x3xyz)",
                    "says": "a value that cannot be decoded"
                }]
    }

    // The device list starts empty and says why, once; the value stays in the file until a change
    // replaces it, and the other storage's group is untouched throughout.
    function test_value_that_is_not_a_map(data) {
        const damaged = withStoredText(writeSampleFile(), "deviceList", data.stored)
        verify(testSupport.writeFile(settingsFile, damaged))
        testSupport.startCapture()
        const read = runStorages(readBack)
        const lines = testSupport.stopCapture()
        compare(read.uuids, [])
        compare(read.count, 0)
        compare(read.rx, "none")
        compare(read.ry, {})
        compare(read.language, 2)
        const warnings = warningsOf(lines, "deviceList")
        compare(warnings.length, 1, JSON.stringify(warnings))
        verify(warnings[0].indexOf(settingsFile + " [deviceList]") > 0, warnings[0])
        verify(warnings[0].indexOf(data.says) > 0, warnings[0])
        compare(warningsOf(lines, "platform"), [])
        compare(testSupport.readFile(settingsFile), damaged, "starting changed the file")

        // A write of the other storage leaves the value as it is.
        runStorages("platformKV.set(\"platform\", \"language\", 1); result = true")
        testSupport.startCapture()
        const again = runStorages(readBack)
        const later = warningsOf(testSupport.stopCapture(), "deviceList")
        compare(again.uuids, [])
        compare(again.language, 1)
        compare(later.length, 1, JSON.stringify(later))
        verify(later[0].indexOf(data.says) > 0, later[0])

        runStorages("devKV.set(\"rw\", \"name\", \"W\"); result = true")
        const onDisk = testSupport.storedMap(settingsFile, "deviceList")
        compare(Object.keys(onDisk), ["rw"])
        compare(onDisk.rw.name, "W")
        compare(testSupport.storedMap(settingsFile, "platform").platform.language, 1)
    }

    function test_damaged_map_data() {
        return [{
                    "tag": "cut short in the third record",
                    "damage": value => value.substring(0, value.indexOf("\\0r\\0z") + 6),
                    "read": ["rx", "ry"]
                }, {
                    "tag": "second record of an unknown type",
                    "damage": value => value.replace("\\0r\\0y\\0\\0\\0\\b", "\\0r\\0y\\0\\0\\0\\x7f"),
                    "read": ["rx"]
                }, {
                    "tag": "cut short in the first record",
                    "damage": value => value.substring(0, value.indexOf("\\0r\\0x") + 6),
                    "read": []
                }]
    }

    // The settings layer gives up on the whole map at the first entry it cannot decode; the records
    // before it are read, and the stored map stays in the file until a change replaces it.
    function test_damaged_map(data) {
        const text = writeSampleFile()
        const damaged = withStoredText(text, "deviceList", data.damage(storedText(text, "deviceList")))
        verify(damaged !== text)
        verify(testSupport.writeFile(settingsFile, damaged))
        testSupport.startCapture()
        const read = runStorages(readBack)
        const lines = testSupport.stopCapture()
        compare(read.uuids, data.read)
        compare(read.rx, data.read.length > 0 ? "X" : "none")
        compare(read.language, 2)
        const warnings = warningsOf(lines, "deviceList")
        compare(warnings.length, 1, JSON.stringify(warnings))
        verify(warnings[0].indexOf("is damaged; the " + data.read.length + " record(s) before the damage") > 0,
               warnings[0])
        compare(testSupport.readFile(settingsFile), damaged, "starting changed the file")

        // A write of the other storage keeps the damaged map, for this storage to read again.
        runStorages("platformKV.set(\"platform\", \"language\", 1); result = true")
        const again = runStorages(readBack)
        compare(again.uuids, data.read)
        compare(again.language, 1)

        runStorages("devKV.set(\"rw\", \"name\", \"W\"); result = true")
        compare(Object.keys(testSupport.storedMap(settingsFile, "deviceList")), ["rw"].concat(data.read))
    }

    // Entries that are not records are no device to callers, and are written back as stored; a write
    // under such a name makes a record of it.
    function test_entries_that_are_not_records() {
        verify(testSupport.storeMap(settingsFile, "deviceList", {
                                        "good": {
                                            "name": "G"
                                        },
                                        "text": "ok",
                                        "list": [1, 2],
                                        "nothing": null
                                    }))
        testSupport.startCapture()
        const read = runStorages("result = { uuids: devKV.getAllUuids(), count: devKV.getAllUuidNum(), "
                                 + "text: devKV.getAll(\"text\"), list: devKV.get(\"list\", \"0\", \"dflt\"), "
                                 + "removed: devKV.removeKey(\"text\", \"0\") }")
        const lines = testSupport.stopCapture()
        compare(read.uuids, ["good"])
        compare(read.count, 1)
        compare(read.text, {})
        compare(read.list, "dflt")
        compare(read.removed, false)
        const warnings = warningsOf(lines, "deviceList")
        compare(warnings.length, 1, JSON.stringify(warnings))
        verify(/are left out and kept as stored: list, nothing, text$/.test(warnings[0]), warnings[0])

        runStorages("devKV.set(\"good\", \"name\", \"G2\"); devKV.set(\"text\", \"name\", \"T\"); result = true")
        const onDisk = testSupport.storedMap(settingsFile, "deviceList")
        compare(Object.keys(onDisk), ["good", "list", "nothing", "text"])
        compare(onDisk.good.name, "G2")
        compare(onDisk.list, [1, 2])
        compare(onDisk.nothing, null)
        compare(onDisk.text.name, "T")
    }

    // A record keeps its other fields; a field of a type JSON has no word for reads as JSON makes it.
    function test_fields_of_types_json_cannot_carry() {
        const bytes = new ArrayBuffer(3)
        const view = new Uint8Array(bytes)
        view[0] = 97
        view[1] = 98
        view[2] = 99
        verify(testSupport.storeMap(settingsFile, "deviceList", {
                                        "u1": {
                                            "name": "Strip",
                                            "bytes": bytes,
                                            "when": new Date(Date.UTC(2026, 0, 2, 3, 4, 5)),
                                            "area": Qt.rect(1, 2, 3, 4),
                                            "nan": NaN,
                                            "zones": [1, 5, 9]
                                        }
                                    }))
        testSupport.startCapture()
        const read = runStorages("result = { all: devKV.getAll(\"u1\"), text: JSON.stringify(devKV.getAll(\"u1\")) }")
        const lines = testSupport.stopCapture()
        compare(read.all, {
                    "area": null,
                    "bytes": "abc",
                    "name": "Strip",
                    "nan": null,
                    "when": "2026-01-02T03:04:05.000Z",
                    "zones": [1, 5, 9]
                })
        compare(JSON.parse(read.text), read.all)
        const warnings = warningsOf(lines, "deviceList")
        compare(warnings.length, 1, JSON.stringify(warnings))
        verify(/u1\.area, u1\.bytes, u1\.nan, u1\.when$/.test(warnings[0]), warnings[0])
    }

    // A line the settings layer cannot parse made the first settings object to open the file use no
    // group, so one storage read and wrote the other's key. Each keeps its own group, and one warning
    // says the file is not well-formed.
    function test_unparsable_line_keeps_each_storage_in_its_group() {
        verify(testSupport.writeFile(settingsFile, "[broken\nnoise\n" + writeSampleFile()))
        testSupport.startCapture()
        const read = runStorages(readBack + "devKV.set(\"rw\", \"name\", \"W\"); "
                                 + "platformKV.set(\"platform\", \"language\", 1)")
        const lines = testSupport.stopCapture()
        compare(read.uuids, ["rx", "ry", "rz"])
        compare(read.language, 2)
        const warnings = warningsOf(lines, "platform").concat(warningsOf(lines, "deviceList"))
        compare(warnings.length, 1, JSON.stringify(warnings))
        verify(warnings[0].indexOf(settingsFile + " is not well-formed") > 0, warnings[0])
        const layout = iniLayout(testSupport.readFile(settingsFile))
        verify(!layout.hasOwnProperty("General"), JSON.stringify(layout))
        compare(Object.keys(testSupport.storedMap(settingsFile, "deviceList")), ["rw", "rx", "ry", "rz"])
        compare(testSupport.storedMap(settingsFile, "platform").platform.language, 1)
    }

    function test_file_saved_as_utf16_data() {
        return [{
                    "tag": "little-endian with byte order mark",
                    "mark": "\xff\xfe",
                    "littleEndian": true
                }, {
                    "tag": "big-endian with byte order mark",
                    "mark": "\xfe\xff",
                    "littleEndian": false
                }, {
                    "tag": "little-endian without byte order mark",
                    "mark": "",
                    "littleEndian": true
                }]
    }

    // Nothing of such a file can be read as it is: it is rewritten as the UTF-8 it was, once, with a
    // warning, and both storages read their maps.
    function test_file_saved_as_utf16(data) {
        const text = writeSampleFile()
        let bytes = data.mark
        for (let i = 0; i < text.length; ++i) {
            const c = text.charCodeAt(i)
            bytes += data.littleEndian ? String.fromCharCode(c & 0xff, c >> 8) : String.fromCharCode(c >> 8, c & 0xff)
        }
        verify(testSupport.writeFile(settingsFile, bytes))
        testSupport.startCapture()
        const read = runStorages(readBack)
        const lines = testSupport.stopCapture()
        compare(read.uuids, ["rx", "ry", "rz"])
        compare(read.ry.name, "Y")
        compare(read.language, 2)
        const warnings = warningsOf(lines, "platform").concat(warningsOf(lines, "deviceList"))
        compare(warnings.length, 1, JSON.stringify(warnings))
        verify(warnings[0].indexOf("UTF-16") > 0, warnings[0])
        compare(testSupport.readFile(settingsFile), text)
    }

    function test_garbled_file_data() {
        return [{
                    "tag": "noise only",
                    "garble": text => noise(4000, 7)
                }, {
                    "tag": "noise between and after the groups",
                    "garble": text => text.replace("[platform]", noise(300, 11) + "\n[platform]") + noise(300, 13)
                }, {
                    "tag": "cut in the middle",
                    "garble": text => text.substring(0, text.length >> 1)
                }]
    }

    // Whatever is left of the file, the storages start and answer in the shapes callers rely on, and
    // what is written afterwards is read back.
    function test_garbled_file(data) {
        verify(testSupport.writeFile(settingsFile, data.garble(writeSampleFile())))
        const read = runStorages("const names = devKV.getAllUuids(); "
                                 + "result = { names: names, records: names.map(name => devKV.getAll(name)), "
                                 + "  count: devKV.getAllUuidNum(), language: platformKV.get(\"platform\", \"language\", 0), "
                                 + "  platform: platformKV.getAll(\"platform\") }")
        verify(typeof read === "object" && read !== null, String(read))
        verify(Array.isArray(read.names) && read.names.every(name => typeof name === "string"), JSON.stringify(read))
        compare(read.count, read.names.length)
        verify(read.records.every(record => record !== null && typeof record === "object" && !Array.isArray(record)))
        verify(read.platform !== null && typeof read.platform === "object" && !Array.isArray(read.platform))

        runStorages("devKV.set(\"rw\", \"name\", \"W\"); platformKV.set(\"platform\", \"language\", 1); result = true")
        const again = runStorages(readBack)
        verify(again.uuids.indexOf("rw") >= 0, JSON.stringify(again))
        compare(again.language, 1)
    }

    // Nothing can be stored: the storage works from memory, tries again, and says so once.
    function test_folder_that_cannot_be_written() {
        settingsFile = testSupport.unwritableSettingsFile()
        testSupport.startCapture()
        const kv = makeStorage()
        verify(kv.set("u1", "name", "Strip"))
        wait(0)
        verify(kv.setMultiple("u2", {
                                  "name": "Bar"
                              }))
        compare(kv.get("u1", "name"), "Strip")
        compare(kv.getAllUuids(), ["u1", "u2"])
        // Long enough for the write that follows the changes, half a second after the first.
        wait(1500)
        const warnings = warningsOf(testSupport.stopCapture(), "deviceList")
        compare(warnings.length, 1, JSON.stringify(warnings))
        verify(warnings[0].indexOf(settingsFile + " cannot be written; the changes stay in memory and are tried "
                                   + "again until a write succeeds") > 0, warnings[0])
        verify(!testSupport.fileExists(settingsFile))
    }

    // A write that failed is tried again on its own, without a further change, until one succeeds (with
    // one warning all along); then no more.
    function test_failed_write_is_retried_until_it_succeeds() {
        settingsFile = testSupport.unwritableSettingsFile()
        testSupport.startCapture()
        const kv = makeStorage()
        kv._retryInterval = 100
        verify(kv.set("u1", "name", "Strip"))
        // Long enough for the write that follows the change, half a second after it, and for tries
        // that fail as it did.
        wait(1500)
        verify(!testSupport.fileExists(settingsFile))
        verify(testSupport.unblockSettingsFolder())
        tryVerify(function () {
            const onDisk = testSupport.storedMap(settingsFile, "deviceList")
            return onDisk && onDisk.u1 && onDisk.u1.name === "Strip"
        }, 5000, "the failed write was not tried again")
        const warnings = warningsOf(testSupport.stopCapture(), "deviceList")
        compare(warnings.length, 1, JSON.stringify(warnings))
        // Written: ten intervals later it has not been written again.
        verify(testSupport.removeFile(settingsFile))
        wait(1000)
        verify(!testSupport.fileExists(settingsFile))
    }

    function writtenToDisk(name) {
        const onDisk = testSupport.storedMap(settingsFile, "deviceList")
        return onDisk !== undefined && onDisk !== null && onDisk.u1 !== undefined && onDisk.u1.name === name
    }

    function test_lock_left_on_the_settings_file_data() {
        return [{
                    "tag": "named this process, which holds none",
                    "holder": "thisProcess",
                    "age": 0,
                    "taken": true
                }, {
                    "tag": "of another host, older than any write takes",
                    "holder": "otherHost",
                    "age": 60,
                    "taken": true
                }, {
                    "tag": "of another host, young",
                    "holder": "otherHost",
                    "age": 25,
                    "taken": false
                }, {
                    "tag": "of a live process that never releases it",
                    "holder": "liveProcess",
                    "age": 60,
                    "taken": false
                }]
    }

    // A lock whose holder is gone for sure is taken over at once; one whose holder may still write
    // (alive here, or young on a host this process cannot look into) is waited for while the window
    // goes on working, and the write lands, with no further change, once the lock goes.
    function test_lock_left_on_the_settings_file(data) {
        const lockPath = settingsFile + ".lock"
        verify(testSupport.placeLock(lockPath, data.holder, data.age))
        const lock = testSupport.readFile(lockPath)
        const beat = createTemporaryObject(heartbeatComponent, root)
        const kv = makeStorage()
        verify(kv.set("u1", "name", "Strip"))
        if (data.taken) {
            tryVerify(() => writtenToDisk("Strip"), 5000, "the lock was not taken over")
        } else {
            // The write half a second after the change and the tries after it.
            wait(3000)
            compare(testSupport.readFile(lockPath), lock, "the lock was broken")
            verify(!writtenToDisk("Strip"), "written while the lock was held")
            verify(testSupport.removeFile(lockPath))
            tryVerify(() => writtenToDisk("Strip"), 10000, "not written once the lock went")
        }
        verify(beat.longestGap < 200, "the window stood still for " + beat.longestGap + " ms")
    }

    // A lock held by a live writer normally goes within milliseconds: the write that met it is tried
    // again soon, not at the pace of a failed write, and says nothing.
    function test_lock_released_soon_after_a_write_met_it() {
        const lockPath = settingsFile + ".lock"
        verify(testSupport.placeLock(lockPath, "liveProcess", 0))
        testSupport.startCapture()
        const kv = makeStorage()
        verify(kv.set("u1", "name", "Strip"))
        // The write half a second after the change meets the lock.
        wait(700)
        verify(!writtenToDisk("Strip"))
        verify(testSupport.removeFile(lockPath))
        tryVerify(() => writtenToDisk("Strip"), 1500, "not written soon after the lock went")
        compare(warningsOf(testSupport.stopCapture(), "deviceList"), [])
    }

    // A lock kept while the tries have slowed down to the pace of a failed write is reported, once,
    // with its holder.
    function test_lock_kept_is_reported_once() {
        const lockPath = settingsFile + ".lock"
        verify(testSupport.placeLock(lockPath, "liveProcess", 0))
        testSupport.startCapture()
        const kv = makeStorage()
        kv._retryInterval = 400
        verify(kv.set("u1", "name", "Strip"))
        // The write after half a second, tries after 100, 200 and 400 ms, then every 400 ms.
        wait(3000)
        const warnings = warningsOf(testSupport.stopCapture(), "deviceList")
        compare(warnings.length, 1, JSON.stringify(warnings))
        verify(new RegExp(" is locked by process \\d+ \\(sleep\\) on this host; the changes stay in memory "
                          + "and are written once the lock goes$").test(warnings[0]), warnings[0])
        verify(warnings[0].indexOf(settingsFile) > 0, warnings[0])
        verify(!writtenToDisk("Strip"))
    }

    function test_each_episode_is_reported_data() {
        const lockPath = () => settingsFile + ".lock"
        return [{
                    "tag": "a lock kept",
                    "block": () => testSupport.placeLock(lockPath(), "liveProcess", 0),
                    "unblock": () => testSupport.removeFile(lockPath()),
                    "says": " is locked by process "
                }, {
                    "tag": "writes failing",
                    "block": () => testSupport.removeFile(settingsFile) && testSupport.makeFolder(settingsFile),
                    "unblock": () => testSupport.removeTree(settingsFile),
                    "says": " cannot be written; "
                }]
    }

    // A write that succeeds ends what stood in the way: when it stands there again, that is said again.
    function test_each_episode_is_reported(data) {
        testSupport.startCapture()
        const kv = makeStorage()
        kv._retryInterval = 400
        verify(kv.set("u1", "name", "first"))
        tryVerify(() => writtenToDisk("first"), 5000)
        const warnings = () => warningsOf(testSupport.capturedMessages(), "deviceList")
        for (const [episode, name] of ["second", "third"].entries()) {
            verify(data.block())
            verify(kv.set("u1", "name", name))
            tryVerify(() => warnings().length > episode, 5000, "not reported: " + name)
            verify(data.unblock())
            tryVerify(() => writtenToDisk(name), 5000, "not written once it went: " + name)
            compare(warnings().length, episode + 1, JSON.stringify(warnings()))
            verify(warnings()[episode].indexOf(settingsFile + data.says) > 0, warnings()[episode])
        }
    }

    // The write as the storages go (at exit) waits for a held lock only briefly, and says what is lost.
    function test_last_write_under_a_held_lock() {
        const lockPath = settingsFile + ".lock"
        verify(testSupport.placeLock(lockPath, "liveProcess", 0))
        const lock = testSupport.readFile(lockPath)
        testSupport.startCapture()
        const started = Date.now()
        verify(runStorages("platformKV.set(\"platform\", \"language\", 2); devKV.set(\"u1\", \"name\", \"Strip\"); "
                           + "result = true"))
        const took = Date.now() - started
        const lines = testSupport.stopCapture()
        verify(took < 3000, "the storages took " + took + " ms to go")
        for (const name of ["platform", "deviceList"]) {
            const warnings = warningsOf(lines, name)
            compare(warnings.length, 1, JSON.stringify(warnings))
            verify(warnings[0].indexOf(settingsFile + " is locked by process ") > 0, warnings[0])
            verify(/the changes since the last write are lost$/.test(warnings[0]), warnings[0])
        }
        compare(testSupport.readFile(lockPath), lock)
        verify(!testSupport.fileExists(settingsFile))
    }

    function test_last_write_beside_an_empty_lock_data() {
        return [{
                    "tag": "left by a taker that is gone",
                    "holder": "empty",
                    "written": true
                }, {
                    "tag": "of a live taker still writing itself into it",
                    "holder": "emptyTaken",
                    "written": false
                }]
    }

    // A lock file is empty while its taker writes itself into it, and stays so when the taker was killed
    // first. Storages that change a record and go at once, right after such a lock appeared, write the
    // record unless a live taker is at work on it.
    function test_last_write_beside_an_empty_lock(data) {
        const lockPath = settingsFile + ".lock"
        verify(testSupport.placeLock(lockPath, data.holder, 0))
        testSupport.startCapture()
        const started = Date.now()
        verify(runStorages("devKV.set(\"u1\", \"name\", \"Strip\"); result = true"))
        const took = Date.now() - started
        const warnings = warningsOf(testSupport.stopCapture(), "deviceList")
        verify(took < 3000, "the storages took " + took + " ms to go")
        if (data.written) {
            verify(writtenToDisk("Strip"), "the record was not written")
            compare(warnings, [])
        } else {
            compare(testSupport.readFile(lockPath), "", "the lock was broken")
            verify(testSupport.fileExists(lockPath), "the lock was broken")
            verify(!testSupport.fileExists(settingsFile), "written while a live taker held the lock")
            compare(warnings.length, 1, JSON.stringify(warnings))
            verify(/the changes since the last write are lost$/.test(warnings[0]), warnings[0])
        }
    }

    function test_settings_file_that_is_a_folder() {
        verify(testSupport.makeFolder(settingsFile))
        testSupport.startCapture()
        const kv = makeStorage()
        compare(kv.getAllUuids(), [])
        verify(kv.set("u1", "name", "Strip"))
        compare(kv.get("u1", "name"), "Strip")
        const warnings = warningsOf(testSupport.stopCapture(), "deviceList")
        compare(warnings.length, 2, JSON.stringify(warnings))
        verify(warnings[0].indexOf("cannot be read") > 0 || warnings[1].indexOf("cannot be read") > 0)
        verify(warnings[0].indexOf("cannot be written") > 0 || warnings[1].indexOf("cannot be written") > 0)
    }

    name: "DeviceKVStorage"

    Component {
        id: storageComponent

        DeviceKVStorage {}
    }

    // Beats every 50 ms; longestGap is the longest time between two beats.
    Component {
        id: heartbeatComponent

        Timer {
            property double last: 0
            property double longestGap: 0

            interval: 50
            repeat: true
            running: true
            onTriggered: {
                const now = Date.now()
                if (last > 0)
                    longestGap = Math.max(longestGap, now - last)
                last = now
            }
        }
    }

    Component {
        id: spyComponent

        SignalSpy {}
    }
}
