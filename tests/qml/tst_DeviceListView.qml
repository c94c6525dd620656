import QtQuick
import QtTest
import QuorilanSync

// The device list with its real device manager on the emulated bus, the cloud stand-in behind the real
// service wrapper, its own settings file per test, and a recorder in place of the capture coordinator.
TestCase {
    id: root

    property string settingsFile: ""
    readonly property string lookupPath: "/api/v1/product/lookup"
    readonly property string builtInImage: "../assets/image/third-party.png"
    readonly property string strip: "HVR-A1B2C3D4E5F60001"
    readonly property string bar: "HVR-A1B2C3D4E5F60002"
    readonly property string lamp: "HVR-A1B2C3D4E5F60003"
    readonly property string powerOn: "1401000101"
    readonly property string powerOff: "1401000100"

    function device(uuid, extra) {
        const values = {
            "uuid": uuid,
            "pid": "p-local",
            "mcu_ver": "1.0.3",
            "sub_ver": "7"
        }
        for (const key in extra)
            values[key] = extra[key]
        return JSON.stringify(values)
    }

    // Records as a previous run of the program left them in the settings file.
    function seed(records) {
        const result = testSupport.runInFreshEngine("import QtQuick; import QuorilanSync; Item { property var result; "
                                                    + "DeviceKVStorage { id: kv; objectName: \"deviceList\" } "
                                                    + "Component.onCompleted: { const r = " + JSON.stringify(
                                                        records) + "; for (const k in r) kv.setMultiple(k, r[k]); "
                                                    + "result = kv.getAllUuids() } }")
        compare(result.length, Object.keys(records).length, JSON.stringify(result))
    }

    function storedRecord(uuid, name) {
        return {
            "usbPath": "/dev/hidsim-" + name,
            "uuid": uuid,
            "pid": "p-" + name,
            "name": name,
            "imageUrl": builtInImage,
            "productId": "p-" + name,
            "model": "",
            "firmware": "0.9",
            "onlineStatus": true,
            "kvStorage": true,
            "nameUpgrade": true,
            "mcu_ver": "0.9"
        }
    }

    function makeList(properties) {
        const harness = createTemporaryObject(harnessComponent, root, properties || {})
        verify(harness, "the device list did not load")
        return harness
    }

    function record(harness, path) {
        return harness.devicesInfo.find(r => r.usbPath === path)
    }

    function rows(harness) {
        const out = []
        for (let i = 0; i < harness.list.model.count; ++i)
            out.push(harness.list.model.get(i))
        return out
    }

    function rowOf(harness, path) {
        return rows(harness).find(r => r.usbPath === path)
    }

    function cardOf(harness, path) {
        const grid = findChild(harness.list, "deviceGrid")
        for (let i = 0; i < grid.count; ++i) {
            const card = grid.itemAtIndex(i)
            if (card && card.usbPath === path)
                return card
        }
        return null
    }

    function isOffline(card) {
        return findChild(card, "offlineOverlay").visible
    }

    function stored(harness, uuid) {
        const map = harness.list.kvStorage.devices
        return map && Object.prototype.hasOwnProperty.call(map, uuid) ? map[uuid] : undefined
    }

    function dataPoints(path) {
        return emulatedBus.frames(path).filter(f => f.command === 6).map(f => f.data)
    }

    function lookups() {
        return cloud.requests(lookupPath)
    }

    function waitForArrival(harness, count) {
        tryVerify(() => harness.arrivals >= count, 8000, "the device did not answer its product query")
    }

    // The bus scan must see an unplugged device gone before it can report it back.
    function waitForScans(n) {
        const before = emulatedBus.enumerations()
        tryVerify(() => emulatedBus.enumerations() >= before + n, 1000 * (n + 2))
    }

    function answerWith(body, times) {
        const answers = []
        for (let i = 0; i < (times || 1); ++i)
            answers.push({
                             "body": typeof body === "string" ? body : JSON.stringify(body),
                             "json": typeof body === "string" ? 0 : 1
                         })
        cloud.script(lookupPath, answers)
    }

    // A new device arrives with `data.device` values, its lookup answered with `data.answer` (the
    // product table when absent): its record holds `data.expect`, stored and drawn at once only when it
    // is to be kept, and the answer's unusable fields were warned about, each once (`data.warnings`).
    function expectNewDeviceRecord(data) {
        const withBase = text => text.split("{base}").join(testSupport.cloudBase)
        if (data.answer !== undefined)
            answerWith(typeof data.answer === "string" ? data.answer : JSON.parse(withBase(JSON.stringify(data.answer))))
        const h = makeList()
        for (const w of data.warnings || [])
            ignoreWarning(new RegExp("^云端产品字段无效，已忽略: \\S+ " + data.uuid + " " + w + "$"))
        testSupport.startCapture()
        const path = emulatedBus.addDevice(device(data.uuid, data.device))
        tryVerify(() => record(h, path) !== undefined, 8000, "no record")
        const warnings = testSupport.stopCapture().filter(l => l.startsWith("云端产品字段无效"))
        compare(warnings, (data.warnings || []).map(w => "云端产品字段无效，已忽略: " + path + " " + data.uuid + " " + w))
        const r = record(h, path)
        compare(r.uuid, data.uuid)
        compare(r.onlineStatus, true)
        compare(r.nameUpgrade, true)
        const want = key => typeof data.expect[key] === "string" ? withBase(data.expect[key]) : data.expect[key]
        for (const key in data.expect)
            compare(r[key], want(key), key)
        compare(lookups().length, 1)
        compare(JSON.parse(lookups()[0].body), {
                    "uuId": data.uuid,
                    "appVersion": "2.8.5"
                })

        if (r.kvStorage) {
            tryVerify(() => rowOf(h, path) !== undefined)
            compare(rowOf(h, path).name, r.name)
            for (const key in data.expect)
                compare(stored(h, data.uuid)[key], want(key), "stored " + key)
            compare(stored(h, data.uuid).usbPath, path)
            tryVerify(() => cardOf(h, path) !== null)
        } else {
            // Neither stored nor drawn until something else syncs the list.
            wait(300)
            compare(stored(h, data.uuid), undefined)
            compare(h.list.model.count, 0)
            h.list.hidControl.syncNow()
            compare(rowOf(h, path).name, r.name)
            compare(stored(h, data.uuid), undefined)
        }
    }

    function init() {
        cloud.reset()
        emulatedBus.reset()
        settingsFile = testSupport.freshSettingsFile()
    }

    function cleanup() {
        testSupport.stopCapture()
    }

    function test_stored_records_load_offline_and_show_from_the_first_event() {
        seed({
                 "B-uuid": storedRecord("B-uuid", "bee"),
                 "A-uuid": storedRecord("A-uuid", "ant")
             })
        const h = makeList()
        compare(h.devicesInfo.map(r => r.uuid), ["A-uuid", "B-uuid"])
        compare(h.devicesInfo.map(r => r.onlineStatus), [false, false])
        compare(h.avSync.calls[0].op, "hidInstance")
        verify(h.avSync.calls[0].hid === h.list.hidControl)
        wait(200)
        compare(h.list.model.count, 0)

        h.list.hidControl.deviceRemoved("/dev/none")
        compare(rows(h).map(r => [r.usbPath, r.name, r.onlineStatus]),
                [["/dev/hidsim-ant", "ant", false], ["/dev/hidsim-bee", "bee", false]])
        compare(h.avSync.calls[1], {
                    "op": "stopCaptureVideo",
                    "path": "/dev/none"
                })
        tryVerify(() => cardOf(h, "/dev/hidsim-bee") !== null)
        verify(isOffline(cardOf(h, "/dev/hidsim-bee")))
    }

    function test_new_device_gets_the_cloud_record_data() {
        return [{
                    "tag": "full product record",
                    "uuid": strip,
                    "device": {},
                    "expect": {
                        "name": "Halvarune Light Strip",
                        "imageUrl": "{base}/files/sample-device.png",
                        "pid": "hvr-strip-01",
                        "productId": "hvr-strip-01",
                        "model": "HLS-01",
                        "firmware": "1.0.0",
                        "panelVersion": "1.0.0",
                        "panelUrl": "{base}/files/sample-panel.zip",
                        "kvStorage": true,
                        "mcu_ver": "1.0.3"
                    }
                }, {
                    "tag": "image not an http address, no model, no version",
                    "uuid": lamp,
                    "device": {},
                    "expect": {
                        "name": "Halvarune Desk Lamp",
                        "imageUrl": builtInImage,
                        "pid": "hvr-lamp-03",
                        "model": "",
                        "firmware": "1.0.3",
                        "panelVersion": undefined,
                        "kvStorage": true
                    }
                }, {
                    "tag": "no version and no mcu_ver: firmware is sub_ver",
                    "uuid": lamp,
                    "device": {
                        "mcu_ver": ""
                    },
                    "expect": {
                        "firmware": "7",
                        "mcu_ver": ""
                    }
                }, {
                    "tag": "no productImage and no productId",
                    "uuid": "U-bare",
                    "answer": {
                        "success": true,
                        "data": {
                            "productName": "Bare"
                        }
                    },
                    "device": {},
                    "expect": {
                        "name": "Bare",
                        "imageUrl": builtInImage,
                        "pid": "p-local",
                        "productId": "p-local",
                        "panelUrl": undefined,
                        "kvStorage": true
                    }
                }, {
                    "tag": "product unknown to the cloud",
                    "uuid": "U-unknown",
                    "device": {},
                    "expect": {
                        "name": "Local Device",
                        "imageUrl": builtInImage,
                        "pid": "p-local",
                        "firmware": "1.0.3",
                        "kvStorage": false
                    }
                }, {
                    "tag": "answer body that is not JSON",
                    "uuid": strip,
                    "answer": "<html>maintenance</html>",
                    "device": {},
                    "expect": {
                        "name": "Local Device",
                        "imageUrl": builtInImage,
                        "pid": "p-local",
                        "kvStorage": undefined
                    }
                }]
    }

    function test_new_device_gets_the_cloud_record(data) {
        expectNewDeviceRecord(data)
    }

    // An answer with fields of other kinds still gives the device its record: numbers and flags as
    // their text, `success` by its truth, and a field that cannot be used as if it were absent.
    function test_answer_fields_of_other_kinds_data() {
        const huge = "x".repeat(1024 * 1024)
        const signedImage = "{base}/files/sample-device.png?sig="
        const atLimit = signedImage + "s".repeat(8192 - signedImage.replace("{base}", testSupport.cloudBase).length)
        return [{
                    "tag": "numbers in product fields",
                    "answer": {
                        "success": true,
                        "data": {
                            "productId": 17,
                            "productName": 42,
                            "productModel": 3,
                            "productVersion": 2,
                            "productFile": "{base}/files/sample-panel.zip"
                        }
                    },
                    "expect": {
                        "pid": "17",
                        "productId": "17",
                        "name": "42",
                        "model": "3",
                        "firmware": "2",
                        "panelVersion": "2",
                        "panelUrl": "{base}/files/sample-panel.zip",
                        "kvStorage": true
                    }
                }, {
                    "tag": "flags in product fields; false and 0 fall back",
                    "answer": {
                        "success": true,
                        "data": {
                            "productName": true,
                            "productImage": true,
                            "productModel": false,
                            "productVersion": 0,
                            "productId": 0
                        }
                    },
                    "expect": {
                        "name": "true",
                        "imageUrl": builtInImage,
                        "model": "",
                        "firmware": "1.0.3",
                        "panelVersion": undefined,
                        "pid": "p-local",
                        "productId": "p-local",
                        "kvStorage": true
                    }
                }, {
                    "tag": "success 1",
                    "answer": {
                        "success": 1,
                        "data": {
                            "productName": "Strip"
                        }
                    },
                    "expect": {
                        "name": "Strip",
                        "kvStorage": true
                    }
                }, {
                    "tag": "success the text true",
                    "answer": {
                        "success": "true",
                        "data": {
                            "productName": "Strip"
                        }
                    },
                    "expect": {
                        "name": "Strip",
                        "kvStorage": true
                    }
                }, {
                    "tag": "success 0",
                    "answer": {
                        "success": 0,
                        "data": {
                            "productName": "Strip"
                        }
                    },
                    "expect": {
                        "name": "Strip",
                        "kvStorage": false
                    }
                }, {
                    "tag": "no success",
                    "answer": {
                        "data": {
                            "productName": "Strip"
                        }
                    },
                    "expect": {
                        "name": "Strip",
                        "kvStorage": false
                    }
                }, {
                    "tag": "productName an object",
                    "answer": {
                        "success": true,
                        "data": {
                            "productName": {
                                "en": "Strip"
                            },
                            "productModel": "HLS-01"
                        }
                    },
                    "expect": {
                        "name": "Local Device",
                        "model": "HLS-01",
                        "kvStorage": true
                    },
                    "warnings": ["productName is not a text"]
                }, {
                    "tag": "productFile an array",
                    "answer": {
                        "success": true,
                        "data": {
                            "productName": "Strip",
                            "productFile": ["a", "b"]
                        }
                    },
                    "expect": {
                        "name": "Strip",
                        "panelUrl": undefined,
                        "kvStorage": true
                    },
                    "warnings": ["productFile is not a text"]
                }, {
                    "tag": "signed image address of 8192 characters",
                    "answer": {
                        "success": true,
                        "data": {
                            "productName": "Strip",
                            "productImage": atLimit
                        }
                    },
                    "expect": {
                        "name": "Strip",
                        "imageUrl": atLimit,
                        "kvStorage": true
                    }
                }, {
                    "tag": "image address of 8193 characters",
                    "answer": {
                        "success": true,
                        "data": {
                            "productName": "Strip",
                            "productImage": atLimit + "s"
                        }
                    },
                    "expect": {
                        "name": "Strip",
                        "imageUrl": builtInImage,
                        "kvStorage": true
                    },
                    "warnings": ["productImage is longer than 8192 characters"]
                }, {
                    "tag": "productName of 1 MB",
                    "answer": {
                        "success": true,
                        "data": {
                            "productName": huge,
                            "productVersion": "1.1.0"
                        }
                    },
                    "expect": {
                        "name": "Local Device",
                        "firmware": "1.1.0",
                        "kvStorage": true
                    },
                    "warnings": ["productName is longer than 8192 characters"]
                }, {
                    "tag": "data a text",
                    "answer": {
                        "success": true,
                        "data": "Strip"
                    },
                    "expect": {
                        "name": "Local Device",
                        "pid": "p-local",
                        "firmware": "1.0.3",
                        "kvStorage": true
                    },
                    "warnings": ["data is not an object"]
                }, {
                    "tag": "data an array",
                    "answer": {
                        "success": true,
                        "data": [{
                                "productName": "Strip"
                            }]
                    },
                    "expect": {
                        "name": "Local Device",
                        "kvStorage": true
                    },
                    "warnings": ["data is not an object"]
                }]
    }

    function test_answer_fields_of_other_kinds(data) {
        expectNewDeviceRecord(Object.assign({
                                                "uuid": "U-kinds",
                                                "device": {}
                                            }, data))
    }

    function test_failed_lookup_data() {
        return [{
                    "tag": "503 on every attempt",
                    "answers": [{
                            "status": 503
                        }, {
                            "status": 503
                        }, {
                            "status": 503
                        }, {
                            "status": 503
                        }, {
                            "status": 503
                        }, {
                            "status": 503
                        }],
                    "error": /"status":503/
                }, {
                    "tag": "answer with an empty body",
                    "answers": [{
                            "body": ""
                        }, {
                            "body": ""
                        }],
                    "error": /the answer has no body/
                }]
    }

    // The known device comes back online from its cached record, which is then not stored again; the
    // new device gets no record at all.
    function test_failed_lookup(data) {
        const known = storedRecord(strip, "mine")
        seed({
                 [strip]: known
             })
        cloud.script(lookupPath, data.answers)
        const h = makeList()
        ignoreWarning(new RegExp("^产品查询失败: /dev/hidsim-mine " + strip + " .*" + data.error.source))
        ignoreWarning(new RegExp("^产品查询失败: /dev/hidsim-new U-new .*" + data.error.source))
        testSupport.startCapture()
        emulatedBus.addDevice(device(strip), known.usbPath)
        emulatedBus.addDevice(device("U-new"), "/dev/hidsim-new")
        tryVerify(() => testSupport.capturedMessages().filter(l => l.startsWith("产品查询失败:")).length === 2, 12000)
        const lines = testSupport.stopCapture()
        verify(lines.indexOf("缓存恢复上线: mine") >= 0, lines.join("\n"))
        compare(h.devicesInfo.length, 1)
        const r = record(h, known.usbPath)
        compare(r.onlineStatus, true)
        compare(r.kvStorage, false)
        compare(r.name, "mine")
        compare(rowOf(h, known.usbPath).onlineStatus, true)
        compare(rowOf(h, known.usbPath).kvStorage, false)

        // Unstored from now on, until a lookup succeeds.
        const stamp = stored(h, strip)._lastUpdate
        wait(5)
        h.list.hidControl.setDeviceOffline(known.usbPath)
        compare(stored(h, strip)._lastUpdate, stamp)
        compare(stored(h, strip).onlineStatus, true)
    }

    function test_known_device_turns_online_before_the_answer_data() {
        return [{
                    "tag": "name follows the cloud",
                    "nameUpgrade": true,
                    "name": "Halvarune Light Strip"
                }, {
                    "tag": "user's name survives",
                    "nameUpgrade": false,
                    "name": "mine"
                }]
    }

    function test_known_device_turns_online_before_the_answer(data) {
        const known = storedRecord(strip, "mine")
        known.nameUpgrade = data.nameUpgrade
        seed({
                 [strip]: known
             })
        cloud.script(lookupPath, [{
                                      "delay": 1500
                                  }])
        const h = makeList()
        emulatedBus.addDevice(device(strip), known.usbPath)
        tryVerify(() => rowOf(h, known.usbPath) !== undefined, 8000)
        compare(rowOf(h, known.usbPath).onlineStatus, true)
        compare(rowOf(h, known.usbPath).name, "mine")
        compare(rowOf(h, known.usbPath).imageUrl, builtInImage)

        tryVerify(() => rowOf(h, known.usbPath).imageUrl === testSupport.cloudBase + "/files/sample-device.png", 8000)
        const r = record(h, known.usbPath)
        compare(r.name, data.name)
        compare(r.nameUpgrade, data.nameUpgrade)
        compare(r.model, "HLS-01")
        compare(stored(h, strip).name, data.name)
        compare(stored(h, strip).nameUpgrade, data.nameUpgrade)
        compare(h.devicesInfo.length, 1)
    }

    function test_device_goes_offline_and_comes_back() {
        const h = makeList()
        const path = emulatedBus.addDevice(device(strip))
        tryVerify(() => cardOf(h, path) !== null, 8000)
        const card = cardOf(h, path)
        verify(!isOffline(card))

        emulatedBus.unplug(path)
        tryVerify(() => !rowOf(h, path).onlineStatus, 5000)
        verify(isOffline(card))
        compare(cardOf(h, path), card)
        compare(record(h, path).onlineStatus, false)
        compare(stored(h, strip).onlineStatus, false)
        verify(h.avSync.calls.some(c => c.op === "stopCaptureVideo" && c.path === path))

        waitForScans(2)
        emulatedBus.plug(path)
        tryVerify(() => rowOf(h, path).onlineStatus, 8000)
        verify(!isOffline(card))
        tryVerify(() => h.devicesInfo.length === 1)
        tryVerify(() => lookups().length === 2, 5000)
    }

    // A device that leaves while its lookup is out stays offline when the answer, or the failure,
    // comes in.
    function test_device_gone_before_the_answer_stays_offline_data() {
        return [{
                    "tag": "answer for a new device",
                    "known": false,
                    "answer": {
                        "delay": 1500
                    }
                }, {
                    "tag": "answer for a known device",
                    "known": true,
                    "answer": {
                        "delay": 1500
                    }
                }, {
                    "tag": "failed lookup of a known device",
                    "known": true,
                    "answer": {
                        "delay": 1500,
                        "status": 404
                    },
                    "warning": true
                }]
    }

    function test_device_gone_before_the_answer_stays_offline(data) {
        const path = "/dev/hidsim-mine"
        if (data.known)
            seed({
                     [strip]: storedRecord(strip, "mine")
                 })
        cloud.script(lookupPath, [data.answer])
        const h = makeList()
        if (data.warning)
            ignoreWarning(new RegExp("^产品查询失败: " + path))
        emulatedBus.addDevice(device(strip), path)
        tryVerify(() => lookups().length === 1, 8000)
        emulatedBus.unplug(path)
        if (data.known)
            tryVerify(() => rowOf(h, path) !== undefined && !rowOf(h, path).onlineStatus, 5000)
        else
            tryVerify(() => h.avSync.calls.some(c => c.op === "stopCaptureVideo"), 5000)
        if (data.warning)
            tryVerify(() => record(h, path).kvStorage === false, 8000)
        else
            tryVerify(() => record(h, path) !== undefined && record(h, path).model === "HLS-01", 8000)
        compare(record(h, path).onlineStatus, false)
        if (!data.warning) {
            compare(rowOf(h, path).onlineStatus, false)
            compare(stored(h, strip).onlineStatus, false)
        }
    }

    // "Remove Device" as the device dialog does it: reset (the device is closed and goes offline),
    // then the removal from the list and the storage.
    function removeWithTheDialog(harness, path, uuid) {
        const dialog = createTemporaryObject(dialogComponent, harness, {
                                                 "usbPath": path,
                                                 "uuid": uuid,
                                                 "hidControl": harness.list.hidControl,
                                                 "audioVideoSync": harness.avSync
                                             })
        dialog.removeDevice()
    }

    function droppedLines(lines) {
        return lines.filter(l => l.startsWith("设备记录已删除，丢弃查询结果:"))
    }

    function droppedLine(path, uuid) {
        return "设备记录已删除，丢弃查询结果: " + path + " " + uuid
    }

    // The lines of a lookup's outcome that reached the list.
    function outcomeLines(lines) {
        return lines.filter(l => ["cloud", "新设备已添加:", "设备信息已更新:", "产品查询失败:", "缓存恢复上线:"].some(
                                  start => l.startsWith(start)))
    }

    function staleLines(lines) {
        return lines.filter(l => l.startsWith("查询结果已过时，丢弃:"))
    }

    // Whether a lookup's outcome, kept or dropped, that names one of `texts` has been logged so far.
    function outcomeLogged(texts) {
        const lines = testSupport.capturedMessages()
        const outcomes = droppedLines(lines).concat(staleLines(lines), outcomeLines(lines))
        return outcomes.some(l => texts.some(t => l.indexOf(t) >= 0))
    }

    // Records removed while their lookups are out stay removed: the outcomes are dropped, and neither
    // the list, the grid nor the storage gets them back.
    function test_removed_while_the_lookup_is_out_data() {
        return [{
                    "tag": "Remove Device, then the answer",
                    "answers": [{
                            "delay": 1500
                        }]
                }, {
                    "tag": "Remove Device, then the lookup fails",
                    "answers": [{
                            "delay": 1500,
                            "status": 404
                        }]
                }, {
                    "tag": "clearAllDevices with a known and a new device's lookups out",
                    "answers": [{
                            "delay": 1500
                        }, {
                            "delay": 1500
                        }],
                    "clear": true
                }]
    }

    function test_removed_while_the_lookup_is_out(data) {
        const known = storedRecord(strip, "mine")
        seed({
                 [strip]: known
             })
        cloud.script(lookupPath, data.answers)
        const h = makeList()
        emulatedBus.addDevice(device(strip), known.usbPath)
        const expected = [droppedLine(known.usbPath, strip)]
        if (data.clear)
            expected.push(droppedLine(emulatedBus.addDevice(device(lamp), "/dev/hidsim-lamp"), lamp))
        tryVerify(() => lookups().length === expected.length, 8000)
        tryVerify(() => rowOf(h, known.usbPath) !== undefined && rowOf(h, known.usbPath).onlineStatus, 5000)
        testSupport.startCapture()
        if (data.clear)
            h.list.hidControl.clearAllDevices()
        else
            removeWithTheDialog(h, known.usbPath, strip)
        const stamp = data.clear ? stored(h, strip)._lastUpdate : undefined
        compare(h.list.model.count, 0)

        tryVerify(() => droppedLines(testSupport.capturedMessages()).length === expected.length, 8000)
        const lines = testSupport.stopCapture()
        compare(droppedLines(lines).sort(), expected.sort())
        compare(outcomeLines(lines), [])
        compare(h.devicesInfo, [])
        compare(h.list.model.count, 0)
        if (data.clear) {
            // The storage keeps what it had, not written again.
            compare(stored(h, strip)._lastUpdate, stamp)
            compare(stored(h, lamp), undefined)
        } else {
            compare(stored(h, strip), undefined)
        }
    }

    // Removed, then unplugged and plugged in again while the first lookup is still out: the new
    // lookup gives the one record, whichever outcome comes first; the earlier one is dropped.
    function test_replugged_after_removal_data() {
        const answer = (name, delay) => ({
                                             "delay": delay,
                                             "json": 1,
                                             "body": JSON.stringify({
                                                                        "success": true,
                                                                        "data": {
                                                                            "productName": name
                                                                        }
                                                                    })
                                         })
        return [{
                    "tag": "earlier answer comes last",
                    "answers": [answer("Stale", 5000), answer("Fresh", 0)]
                }, {
                    "tag": "earlier failure comes last",
                    "answers": [{
                            "delay": 5000,
                            "status": 404
                        }, answer("Fresh", 0)]
                }, {
                    "tag": "earlier answer comes while the new lookup is out",
                    "answers": [answer("Stale", 2500), answer("Fresh", 4000)]
                }]
    }

    function test_replugged_after_removal(data) {
        const known = storedRecord(strip, "mine")
        seed({
                 [strip]: known
             })
        cloud.script(lookupPath, data.answers)
        const h = makeList()
        const path = known.usbPath
        emulatedBus.addDevice(device(strip), path)
        tryVerify(() => lookups().length === 1, 8000)
        testSupport.startCapture()
        removeWithTheDialog(h, path, strip)
        compare(h.devicesInfo, [])
        compare(stored(h, strip), undefined)

        emulatedBus.unplug(path)
        waitForScans(2)
        emulatedBus.plug(path)
        tryVerify(() => lookups().length === 2, 8000)
        tryVerify(() => droppedLines(testSupport.capturedMessages()).length === 1 && record(h, path) !== undefined,
                  12000)
        const lines = testSupport.stopCapture()
        compare(droppedLines(lines), [droppedLine(path, strip)])
        compare(outcomeLines(lines).filter(l => !l.startsWith("cloud")), ["新设备已添加: Fresh " + path])
        compare(h.devicesInfo.map(r => [r.usbPath, r.name, r.onlineStatus, r.kvStorage]), [[path, "Fresh", true, true]])
        compare(rows(h).map(r => [r.usbPath, r.name, r.onlineStatus]), [[path, "Fresh", true]])
        compare(stored(h, strip).name, "Fresh")
    }

    // A light swapped for another in the same port while its lookup is out: the port's path stays, and
    // only the lookup of the light now plugged in builds the record, whichever outcome comes first.
    function test_newest_lookup_for_a_path_wins_data() {
        return [{
                    "tag": "older answer after the newer answer",
                    "answers": [{
                            "delay": 3000
                        }, {}],
                    "line": "新设备已添加:"
                }, {
                    "tag": "older answer while the newer lookup is out",
                    "answers": [{
                            "delay": 1500
                        }, {
                            "delay": 4000
                        }],
                    "line": "新设备已添加:"
                }, {
                    "tag": "older failure after the newer answer",
                    "answers": [{
                            "delay": 3000,
                            "status": 404
                        }, {}],
                    "line": "新设备已添加:"
                }, {
                    "tag": "older failure of a known light while the newer lookup is out",
                    "known": true,
                    "answers": [{
                            "delay": 1500,
                            "status": 404
                        }, {
                            "delay": 4000
                        }],
                    "line": "设备信息已更新:"
                }]
    }

    function test_newest_lookup_for_a_path_wins(data) {
        const port = "pci-0000:00:14.0-usb-0:2:1.0"
        if (data.known) {
            const known = storedRecord(strip, "mine")
            known.usbPath = port
            seed({
                     [strip]: known
                 })
        }
        cloud.script(lookupPath, data.answers)
        const h = makeList()
        const hid = h.list.hidControl
        testSupport.startCapture()
        // The device manager's events come from the test itself, so that the two lookups go out in a
        // known order, each meeting its own scripted answer.
        hid.deviceArrived(port, device(strip))
        tryVerify(() => lookups().length === 1, 5000)
        hid.deviceRemoved(port)
        hid.deviceArrived(port, device(bar))
        tryVerify(() => lookups().length === 2, 5000)
        compare(lookups().map(l => JSON.parse(l.body).uuId), [strip, bar])

        tryVerify(() => outcomeLogged([strip, "Light Strip"]) && outcomeLogged(["Light Bar"]), 12000)
        const lines = testSupport.stopCapture()
        compare(h.devicesInfo.map(r => [r.usbPath, r.uuid, r.name, r.onlineStatus, r.kvStorage]),
                [[port, bar, "Halvarune Light Bar", true, true]])
        compare(rows(h).map(r => [r.usbPath, r.uuid, r.name, r.onlineStatus]), [[port, bar, "Halvarune Light Bar",
                                                                                 true]])
        compare(stored(h, bar).usbPath, port)
        if (!data.known)
            compare(stored(h, strip), undefined)
        compare(outcomeLines(lines).filter(l => !l.startsWith("cloud")), [data.line + " Halvarune Light Bar " + port])
        compare(staleLines(lines), ["查询结果已过时，丢弃: " + port + " " + strip])
        compare(droppedLines(lines), [])
    }

    // A light plugged into the port whose product information is of no use starts no lookup, yet the
    // light that left the port is gone all the same: the older lookup's outcome neither brings its
    // record online nor makes a card for it.
    function test_any_arrival_makes_older_lookups_stale_data() {
        return [{
                    "tag": "new light's answer, then a light whose information does not parse",
                    "answer": {
                        "delay": 1500
                    },
                    "cfg": "{\"uuid\": \"HVR-",
                    "records": []
                }, {
                    "tag": "known light's answer, then a light with no uuid",
                    "known": true,
                    "answer": {
                        "delay": 1500
                    },
                    "cfg": "{\"pid\":\"p1\"}",
                    "records": [["mine", false]]
                }, {
                    "tag": "known light's failure, then a light whose information does not parse",
                    "known": true,
                    "answer": {
                        "delay": 1500,
                        "status": 404
                    },
                    "cfg": "not json",
                    "records": [["mine", false]]
                }]
    }

    function test_any_arrival_makes_older_lookups_stale(data) {
        const port = "pci-0000:00:14.0-usb-0:2:1.0"
        if (data.known) {
            const known = storedRecord(strip, "mine")
            known.usbPath = port
            seed({
                     [strip]: known
                 })
        }
        cloud.script(lookupPath, [data.answer])
        const h = makeList()
        const hid = h.list.hidControl
        testSupport.startCapture()
        hid.deviceArrived(port, device(strip))
        tryVerify(() => lookups().length === 1, 5000)
        hid.deviceRemoved(port)
        hid.deviceArrived(port, data.cfg)

        tryVerify(() => outcomeLogged([port]), 8000)
        const lines = testSupport.stopCapture()
        compare(staleLines(lines), ["查询结果已过时，丢弃: " + port + " " + strip])
        compare(outcomeLines(lines), [])
        compare(lookups().length, 1)
        compare(h.devicesInfo.map(r => [r.name, r.onlineStatus]), data.records)
        compare(rows(h).map(r => [r.name, r.onlineStatus]), data.records)
    }

    // Removing one light leaves the lookups of other paths alone: a light plugged in elsewhere whose
    // lookup is out when "Remove Device" runs still gets its card from the answer.
    function test_removal_spares_the_lookups_of_other_paths_data() {
        return [{
                    "tag": "new light on another path",
                    "known": false,
                    "line": "新设备已添加:"
                }, {
                    "tag": "known light on another path",
                    "known": true,
                    "line": "设备信息已更新:"
                }]
    }

    function test_removal_spares_the_lookups_of_other_paths(data) {
        const removed = storedRecord(strip, "mine")
        const other = storedRecord(lamp, "lamp")
        const records = {
            [strip]: removed
        }
        if (data.known)
            records[lamp] = other
        seed(records)
        cloud.script(lookupPath, [{
                                      "delay": 1500
                                  }, {
                                      "delay": 1500
                                  }])
        const h = makeList()
        emulatedBus.addDevice(device(strip), removed.usbPath)
        emulatedBus.addDevice(device(lamp), other.usbPath)
        tryVerify(() => lookups().length === 2, 8000)
        testSupport.startCapture()
        removeWithTheDialog(h, removed.usbPath, strip)

        tryVerify(() => outcomeLogged([removed.usbPath]) && outcomeLogged([other.usbPath]), 8000)
        const lines = testSupport.stopCapture()
        compare(h.devicesInfo.map(r => [r.usbPath, r.uuid, r.name, r.onlineStatus, r.kvStorage]),
                [[other.usbPath, lamp, "Halvarune Desk Lamp", true, true]])
        compare(droppedLines(lines), [droppedLine(removed.usbPath, strip)])
        compare(outcomeLines(lines).filter(l => !l.startsWith("cloud")), [data.line + " Halvarune Desk Lamp "
                                                                          + other.usbPath])
        tryVerify(() => cardOf(h, other.usbPath) !== null)
        verify(!isOffline(cardOf(h, other.usbPath)))
        compare(stored(h, strip), undefined)
        compare(stored(h, lamp).name, "Halvarune Desk Lamp")
    }

    // After a restart the card is back, offline, and only the arrival turns it online.
    function test_records_survive_a_restart() {
        let h = makeList()
        const strip1 = emulatedBus.addDevice(device(strip))
        const lamp1 = emulatedBus.addDevice(device(lamp))
        tryVerify(() => h.list.model.count === 2, 8000)
        emulatedBus.unplug(lamp1)
        tryVerify(() => !rowOf(h, lamp1).onlineStatus, 5000)
        h.destroy()
        wait(0)

        const onDisk = testSupport.storedMap(settingsFile, "deviceList")
        compare(Object.keys(onDisk).sort(), [strip, lamp])
        compare(onDisk[strip].usbPath, strip1)
        compare(onDisk[strip].name, "Halvarune Light Strip")

        h = makeList()
        compare(h.devicesInfo.map(r => [r.usbPath, r.onlineStatus]), [[strip1, false], [lamp1, false]])
        tryVerify(() => rowOf(h, strip1) !== undefined && rowOf(h, strip1).onlineStatus, 8000)
        compare(rowOf(h, lamp1).onlineStatus, false)
        compare(rowOf(h, lamp1).name, "Halvarune Desk Lamp")
    }

    function test_bad_product_information_data() {
        return [{
                    "tag": "not JSON",
                    "cfg": "{\"uuid\": \"HVR-A1B2",
                    "warning": /^产品信息解析失败: \/dev\/hidsim-mine /
                }, {
                    "tag": "no uuid",
                    "cfg": "{\"pid\":\"p1\",\"mcu_ver\":\"1\"}",
                    "warning": /^产品信息无效，已忽略: \/dev\/hidsim-mine no uuid text$/
                }, {
                    "tag": "empty uuid",
                    "cfg": "{\"uuid\":\"\"}",
                    "warning": /^产品信息无效，已忽略: \/dev\/hidsim-mine no uuid text$/
                }, {
                    "tag": "uuid a number",
                    "cfg": "{\"uuid\":12}",
                    "warning": /^产品信息无效，已忽略: \/dev\/hidsim-mine no uuid text$/
                }, {
                    "tag": "an array",
                    "cfg": "[1,2]",
                    "warning": /^产品信息无效，已忽略: \/dev\/hidsim-mine not a JSON object$/
                }, {
                    "tag": "mcu_ver an object",
                    "cfg": "{\"uuid\":\"HVR-A1B2C3D4E5F60001\",\"mcu_ver\":{}}",
                    "warning": /^产品信息无效，已忽略: \/dev\/hidsim-mine mcu_ver is not a text$/
                }]
    }

    function test_bad_product_information(data) {
        const known = storedRecord(strip, "mine")
        seed({
                 [strip]: known
             })
        const h = makeList()
        ignoreWarning(data.warning)
        emulatedBus.addDevice(data.cfg, known.usbPath)
        waitForArrival(h, 1)
        wait(300)
        compare(record(h, known.usbPath).onlineStatus, false)
        compare(h.list.model.count, 0)
        compare(lookups().length, 0)
        compare(stored(h, strip).onlineStatus, true)
    }

    function test_numbers_in_product_information_are_taken_as_text() {
        const h = makeList()
        const path = emulatedBus.addDevice("{\"uuid\":\"U-num\",\"pid\":17,\"mcu_ver\":2.5,\"sub_ver\":null}")
        tryVerify(() => rowOf(h, path) !== undefined || record(h, path) !== undefined, 8000)
        const r = record(h, path)
        compare([r.pid, r.mcu_ver, r.firmware], ["17", "2.5", "2.5"])
    }

    // Plugin keys live only in the stored record: the list neither carries them nor writes back
    // values it loaded, so a plugin's later change survives the list storing its record.
    function test_plugin_keys_survive_the_list_storing_its_records() {
        const known = storedRecord(strip, "mine")
        known["switch"] = true
        known.gameVideoSync = "1400030105"
        known.zones = [1, 5, 9]
        seed({
                 [strip]: known
             })
        const h = makeList()
        h.list.kvStorage.set(strip, "switch", false)
        emulatedBus.addDevice(device(strip), known.usbPath)
        tryVerify(() => stored(h, strip).model === "HLS-01", 8000)
        const s = stored(h, strip)
        compare(s["switch"], false)
        compare(s.gameVideoSync, "1400030105")
        compare(s.zones, [1, 5, 9])
        compare(s.name, "Halvarune Light Strip")
    }

    // A damaged settings file (fields of the wrong type, a record without a path) breaks no card.
    function test_damaged_stored_records() {
        seed({
                 "A-uuid": {
                     "usbPath": "/dev/hidsim-a",
                     "name": 42,
                     "imageUrl": {
                         "x": 1
                     },
                     "onlineStatus": "yes",
                     "kvStorage": 1,
                     "firmware": [1, 2]
                 },
                 "B-uuid": {
                     "switch": true
                 },
                 "C-uuid": storedRecord("C-uuid", "cat")
             })
        ignoreWarning("设备记录没有路径，未载入: B-uuid")
        const h = makeList()
        compare(h.devicesInfo.map(r => r.uuid), ["A-uuid", "C-uuid"])
        const a = h.devicesInfo[0]
        compare([a.name, a.imageUrl, a.onlineStatus, a.kvStorage, a.firmware], ["42", builtInImage, false, true,
                                                                                 undefined])
        h.list.hidControl.syncNow()
        compare(rows(h).map(r => [r.usbPath, r.name, r.firmware, r.onlineStatus]),
                [["/dev/hidsim-a", "42", "", false], ["/dev/hidsim-cat", "cat", "0.9", false]])
        tryVerify(() => cardOf(h, "/dev/hidsim-cat") !== null)
        compare(stored(h, "B-uuid")["switch"], true)
    }

    function test_removeDeviceByUsbPath_data() {
        return [{
                    "tag": "path with records",
                    "path": "/dev/hidsim-ant",
                    "uuid": "A-uuid",
                    "left": ["/dev/hidsim-bee"],
                    "redrawn": true
                }, {
                    "tag": "path without a record still removes the stored uuid",
                    "path": "/dev/none",
                    "uuid": "A-uuid",
                    "left": ["/dev/hidsim-ant", "/dev/hidsim-ant", "/dev/hidsim-bee"],
                    "redrawn": false
                }]
    }

    function test_removeDeviceByUsbPath(data) {
        seed({
                 "A-uuid": storedRecord("A-uuid", "ant"),
                 "B-uuid": storedRecord("B-uuid", "bee")
             })
        const h = makeList()
        const second = storedRecord("A-uuid", "ant")
        second.name = "ant again"
        h.devicesInfo.splice(1, 0, second)
        h.list.hidControl.syncNow()
        compare(h.list.model.count, 3)
        h.devicesInfo[h.devicesInfo.length - 1].name = "bee renamed"
        h.devicesInfo[h.devicesInfo.length - 1].kvStorage = false

        h.list.hidControl.removeDeviceByUsbPath(data.path, data.uuid)
        compare(h.devicesInfo.map(r => r.usbPath), data.left)
        compare(stored(h, data.uuid), undefined)
        compare(stored(h, "B-uuid").name, "bee")
        compare(rows(h).map(r => r.usbPath), data.left)
        compare(rowOf(h, "/dev/hidsim-bee").name, data.redrawn ? "bee renamed" : "bee")
    }

    function test_setDeviceOffline_changes_only_the_first_record_of_a_path() {
        const h = makeList()
        const first = storedRecord("A-uuid", "ant")
        const second = storedRecord("A2-uuid", "ant")
        second.name = "ant twin"
        h.devicesInfo = [first, second]
        h.list.hidControl.setDeviceOffline("/dev/hidsim-ant")
        compare(h.devicesInfo.map(r => r.onlineStatus), [false, true])
        compare(rows(h).map(r => [r.name, r.onlineStatus]), [["ant", false], ["ant twin", true]])
        compare(stored(h, "A-uuid").onlineStatus, false)
        compare(stored(h, "A2-uuid").onlineStatus, true)
        // Also a path that no record has syncs.
        h.devicesInfo.push(storedRecord("C-uuid", "cat"))
        h.list.hidControl.setDeviceOffline("/dev/none")
        compare(h.list.model.count, 3)
    }

    function test_syncNow_stores_only_records_to_keep() {
        const h = makeList()
        const kept = storedRecord("A-uuid", "ant")
        const unkept = storedRecord("B-uuid", "bee")
        unkept.kvStorage = false
        h.devicesInfo = [kept, unkept]
        h.list.hidControl.syncNow()
        compare(stored(h, "A-uuid").name, "ant")
        verify(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/.test(stored(h, "A-uuid")._lastUpdate))
        compare(stored(h, "B-uuid"), undefined)
        compare(rows(h).map(r => r.name), ["ant", "bee"])
    }

    function test_clearAllDevices_empties_the_grid_but_not_the_storage() {
        seed({
                 "A-uuid": storedRecord("A-uuid", "ant")
             })
        const h = makeList()
        h.list.hidControl.syncNow()
        compare(h.list.model.count, 1)
        h.list.hidControl.clearAllDevices()
        compare(h.devicesInfo, [])
        compare(h.list.model.count, 0)
        compare(stored(h, "A-uuid").name, "ant")
    }

    function test_printAllDevices() {
        const h = makeList()
        const second = storedRecord("B-uuid", "bee")
        second.onlineStatus = false
        h.devicesInfo = [storedRecord("A-uuid", "ant"), second]
        testSupport.startCapture()
        h.list.hidControl.printAllDevices()
        compare(testSupport.stopCapture(), ["=== 当前设备 2 台 ===", "[0] ant /dev/hidsim-ant online: true",
                                            "[1] bee /dev/hidsim-bee online: false"])
    }

    function test_card_creation_follows_the_preferences_data() {
        return [{
                    "tag": "switch-on with switch and video sync",
                    "turnOn": true,
                    "keys": {
                        "switch": true,
                        "gameVideoSync": "1400030105"
                    },
                    "sent": [powerOn],
                    "video": "1400030105"
                }, {
                    "tag": "switch-on without video sync",
                    "turnOn": true,
                    "keys": {
                        "switch": true
                    },
                    "sent": [powerOn],
                    "video": null
                }, {
                    "tag": "switch-on, switch stored false: video sync not consulted",
                    "turnOn": true,
                    "keys": {
                        "switch": false,
                        "gameVideoSync": "1400030105"
                    },
                    "sent": [],
                    "video": null
                }, {
                    "tag": "preference off",
                    "turnOn": false,
                    "keys": {
                        "switch": true,
                        "gameVideoSync": "1400030105"
                    },
                    "sent": [],
                    "video": null
                }, {
                    "tag": "switch-off at exit",
                    "turnOff": true,
                    "keys": {},
                    "sent": [],
                    "video": null,
                    "atExit": [powerOff]
                }, {
                    "tag": "switch-off chosen after the card was made",
                    "turnOffLater": true,
                    "keys": {},
                    "sent": [],
                    "video": null,
                    "atExit": []
                }]
    }

    function test_card_creation_follows_the_preferences(data) {
        const known = storedRecord(strip, "mine")
        for (const key in data.keys)
            known[key] = data.keys[key]
        seed({
                 [strip]: known
             })
        cloud.script(lookupPath, [{
                                      "delay": 3000
                                  }])
        const h = makeList({
                               "turnOn": data.turnOn === true,
                               "turnOff": data.turnOff === true
                           })
        emulatedBus.addDevice(device(strip), known.usbPath)
        tryVerify(() => cardOf(h, known.usbPath) !== null, 8000)
        if (data.sent.length > 0)
            tryVerify(() => dataPoints(known.usbPath).length >= data.sent.length, 5000)
        else
            wait(300)
        compare(dataPoints(known.usbPath), data.sent)
        const video = h.avSync.calls.filter(c => c.op === "startCaptureVideo")
        compare(video.map(c => [c.path, c.value]), data.video === null ? [] : [[known.usbPath, data.video]])

        if (data.atExit === undefined)
            return
        if (data.turnOffLater)
            h.turnOff = true
        emulatedBus.clearFrames(known.usbPath)
        const stopsBefore = h.avSync.calls.filter(c => c.op === "stopCaptureVideo").length
        h.devTurnOffSignal()
        if (data.atExit.length > 0)
            tryVerify(() => dataPoints(known.usbPath).length >= data.atExit.length, 5000)
        else
            wait(300)
        compare(dataPoints(known.usbPath), data.atExit)
        compare(h.avSync.calls.filter(c => c.op === "stopCaptureVideo").length - stopsBefore, data.atExit.length)
    }

    // A card that the grid destroys no longer answers the switch-off request.
    function test_destroyed_card_does_not_switch_off() {
        const known = storedRecord(strip, "mine")
        seed({
                 [strip]: known
             })
        const h = makeList({
                               "turnOff": true
                           })
        h.list.hidControl.syncNow()
        tryVerify(() => cardOf(h, known.usbPath) !== null)
        const card = cardOf(h, known.usbPath)
        h.list.hidControl.clearAllDevices()
        tryVerify(() => card.usbPath === undefined, 5000, "the card was not destroyed")
        h.devTurnOffSignal()
        compare(h.avSync.calls.filter(c => c.op === "stopCaptureVideo"), [])
    }

    // A list that goes away while a lookup is still out leaves nothing behind that runs later.
    function test_lookup_pending_when_the_list_goes() {
        cloud.script(lookupPath, [{
                                      "delay": 800
                                  }])
        const h = makeList()
        emulatedBus.addDevice(device(strip))
        tryVerify(() => lookups().length === 1, 8000)
        testSupport.startCapture()
        h.destroy()
        wait(1500)
        const lines = testSupport.stopCapture()
        compare(lines.filter(l => l.indexOf("cloud") === 0 || l.indexOf("Error") >= 0 || l.indexOf("产品查询失败") >= 0),
                [])
    }

    function test_card_size_follows_the_mode() {
        seed({
                 "A-uuid": storedRecord("A-uuid", "ant")
             })
        const h = makeList()
        h.list.hidControl.syncNow()
        const grid = findChild(h.list, "deviceGrid")
        tryVerify(() => cardOf(h, "/dev/hidsim-ant") !== null)
        const card = cardOf(h, "/dev/hidsim-ant")
        compare([grid.cellWidth, grid.cellHeight, card.width, card.height], [360, 285, 350, 280])
        h.list.setDevListViewMode(true)
        compare([grid.cellWidth, grid.cellHeight, card.width, card.height], [360, 173, 350, 168])
        compare(cardOf(h, "/dev/hidsim-ant"), card)
        h.list.setDevListViewMode(false)
        compare([grid.cellHeight, card.height], [285, 280])
    }

    function test_empty_list_shows_the_background() {
        const h = makeList()
        const background = findChild(h.list, "emptyBackground")
        verify(background.visible)
        compare(background.status, Image.Ready)
        h.devicesInfo = [storedRecord("A-uuid", "ant")]
        h.list.hidControl.syncNow()
        verify(!background.visible)
        // Not decoded while the cards hide it.
        compare(background.status, Image.Null)
        h.list.hidControl.clearAllDevices()
        verify(background.visible)
        compare(background.status, Image.Ready)
    }

    // Pulled down past 80 px the grid logs its line once, and again only after coming back within 50 px.
    function test_pull_down_logs_once_per_pull() {
        const h = makeList()
        h.devicesInfo = [storedRecord("A-uuid", "ant")]
        h.list.hidControl.syncNow()
        const grid = findChild(h.list, "deviceGrid")
        testSupport.startCapture()
        for (const y of [-30, -90, -120, -60, -85, -40, -90])
            grid.contentY = grid.originY + y
        const lines = testSupport.stopCapture().filter(l => l.startsWith("---"))
        compare(lines, ["-------------------------", "-------------------------"])
    }

    function test_signals_carry_the_card() {
        const h = makeList()
        const r = storedRecord("A-uuid", "ant")
        r.panelVersion = "1.2.0"
        r.panelUrl = "http://x/p.zip"
        r.productId = "hvr-x"
        r.mcu_ver = "3.1"
        h.devicesInfo = [r]
        h.list.hidControl.syncNow()
        tryVerify(() => cardOf(h, r.usbPath) !== null)
        const card = cardOf(h, r.usbPath)
        card.cardClicked()
        card.moreClicked()
        compare(h.pages, [{
                              "usbPath": r.usbPath,
                              "devUUID": "A-uuid",
                              "productId": "hvr-x",
                              "panelVersion": "1.2.0",
                              "panelUrl": "http://x/p.zip"
                          }])
        compare(h.dialogs, [{
                                "usbPath": r.usbPath,
                                "imageUrl": builtInImage,
                                "uuid": "A-uuid",
                                "productName": "ant",
                                "productVersion": "3.1"
                            }])
    }

    name: "DeviceListView"
    when: windowShown
    // Shown, so that the cards' visibility is what a user would see.
    visible: true
    width: 1180
    height: 700

    Component {
        id: harnessComponent

        // The names the device list finds in the program's enclosing pages.
        Item {
            id: harness

            property bool turnOn: false
            property bool turnOff: false
            property string appVersion: "2.8.5"
            property var devicesInfo: []
            property int arrivals: 0
            property var pages: []
            property var dialogs: []
            readonly property alias list: listView
            readonly property alias avSync: audioVideoSyncID

            signal devTurnOffSignal()

            width: 1180
            height: 626

            QtObject {
                id: audioVideoSyncID

                property var calls: []

                function hidInstance(hid) {
                    calls.push({
                                   "op": "hidInstance",
                                   "hid": hid
                               })
                }

                function startCaptureVideo(path, value) {
                    calls.push({
                                   "op": "startCaptureVideo",
                                   "path": path,
                                   "value": value
                               })
                }

                function stopCaptureVideo(path) {
                    calls.push({
                                   "op": "stopCaptureVideo",
                                   "path": path
                               })
                }
            }

            QuorilanServiceApi {
                id: quorilanServiceApiID
            }

            DeviceListView {
                id: listView

                anchors.fill: parent

                onDevicePageSignal: obj => harness.pages.push(obj)
                onDeviceMoreSetSignal: obj => harness.dialogs.push(obj)
            }

            Connections {
                function onDeviceArrived() {
                    harness.arrivals++
                }

                target: listView.hidControl
            }

            Component.onCompleted: quorilanServiceApiID.httpRegister()
        }
    }

    Component {
        id: dialogComponent

        DeviceMoreSet {}
    }

    CloudStandIn {
        id: cloud
    }
}
