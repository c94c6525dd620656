import QtQuick
import QtTest
import QuorilanSync

TestCase {
    id: root

    property ListModel model: null
    property var events: []

    function rec(key, fields) {
        const r = {
            "uuid": key,
            "name": "Device " + key,
            "onlineStatus": true
        }
        for (const k in fields)
            r[k] = fields[k]
        return r
    }

    function rows(keyName) {
        const out = []
        for (let i = 0; i < model.count; ++i)
            out.push(model.get(i)[keyName || "uuid"])
        return out
    }

    function fill(list) {
        model.clear()
        for (let i = 0; i < list.length; ++i)
            model.append(list[i])
        events = []
    }

    function kinds() {
        return events.map(e => e.kind)
    }

    function init() {
        model = createTemporaryObject(modelComponent, root)
        events = []
    }

    function cleanup() {
        testSupport.stopCapture()
    }

    function test_not_an_array_leaves_model_alone_data() {
        return [{
                    "tag": "null",
                    "list": null
                }, {
                    "tag": "undefined",
                    "list": undefined
                }, {
                    "tag": "object",
                    "list": {
                        "0": {
                            "uuid": "x"
                        },
                        "length": 1
                    }
                }, {
                    "tag": "string",
                    "list": "abc"
                }]
    }

    function test_not_an_array_leaves_model_alone(data) {
        fill([rec("a"), rec("b")])
        ListModelUtils.sync(model, data.list)
        compare(rows(), ["a", "b"])
        compare(events, [])
    }

    function test_empty_array_removes_from_last_to_first() {
        fill([rec("a"), rec("b"), rec("c")])
        ListModelUtils.sync(model, [])
        compare(model.count, 0)
        compare(kinds(), ["remove", "remove", "remove"])
        compare(events.map(e => e.first), [2, 1, 0])
    }

    function test_online_change_is_one_field_change() {
        fill([rec("a"), rec("b"), rec("c")])
        ListModelUtils.sync(model, [rec("a"), rec("b", {
                                                        "onlineStatus": false
                                                    }), rec("c")])
        compare(kinds(), ["data"])
        compare(events[0].first, 1)
        compare(model.get(1).onlineStatus, false)
    }

    function test_middle_insert_calls_onInsert_once() {
        fill([rec("a"), rec("c")])
        const inserted = []
        const list = [rec("a"), rec("b", {
                                            "model": "HLS-01"
                                        }), rec("c")]
        const opts = {
            "onInsert": (item, pos) => inserted.push({
                                                         "uuid": item.uuid,
                                                         "model": item.model,
                                                         "pos": pos
                                                     })
        }
        ListModelUtils.sync(model, list, opts)
        compare(rows(), ["a", "b", "c"])
        compare(inserted, [{
                               "uuid": "b",
                               "model": "HLS-01",
                               "pos": 1
                           }])
        compare(events, [{
                             "kind": "insert",
                             "first": 1,
                             "last": 1
                         }])

        events = []
        ListModelUtils.sync(model, list, opts)
        compare(inserted.length, 1, "a second sync with the same list inserted again")
        compare(events, [])
    }

    function test_reversed_list_moves_rows_and_sets_no_field() {
        fill([rec("a"), rec("b"), rec("c")])
        ListModelUtils.sync(model, [rec("c"), rec("b"), rec("a")])
        compare(rows(), ["c", "b", "a"])
        verify(events.length > 0)
        compare(events.filter(e => e.kind !== "move"), [])
        compare(model.get(0).name, "Device c")
    }

    function test_removed_field_keeps_its_row_value() {
        fill([rec("a", {
                         "model": "HLS-01"
                     })])
        ListModelUtils.sync(model, [{
                                        "uuid": "a",
                                        "name": "Renamed"
                                    }])
        compare(model.get(0).name, "Renamed")
        compare(model.get(0).model, "HLS-01")
        compare(model.get(0).onlineStatus, true)
    }

    function test_mixed_changes_end_in_list_order() {
        fill([rec("a"), rec("b"), rec("c"), rec("d")])
        ListModelUtils.sync(model, [rec("d"), rec("x"), rec("b", {
                                                                  "name": "B!"
                                                              }), rec("a")])
        compare(rows(), ["d", "x", "b", "a"])
        compare(model.get(2).name, "B!")
        compare(events.filter(e => e.kind === "remove").map(e => e.first), [2])
    }

    // Random lists against random models, fixed seed: whatever the starting rows, the model ends with
    // one row per entry in list order, holding the entry's values, and no row is rebuilt.
    function test_random_lists_end_in_list_order() {
        let seed = 12345
        const rnd = n => {
            seed = (seed * 1103515245 + 12345) % 2147483648
            return seed % n
        }
        const pool = ["a", "b", "c", "d", "e", "f", "g"]
        for (let round = 0; round < 150; ++round) {
            const start = pool.filter(() => rnd(2) === 0).map(k => rec(k, {
                                                                         "n": rnd(3)
                                                                     }))
            fill(start)
            const keys = pool.filter(() => rnd(2) === 0)
            for (let i = keys.length - 1; i > 0; --i) {
                const j = rnd(i + 1)
                const t = keys[i]
                keys[i] = keys[j]
                keys[j] = t
            }
            const list = keys.map(k => rec(k, {
                                               "n": rnd(3),
                                               "onlineStatus": rnd(2) === 0
                                           }))
            let inserts = 0
            ListModelUtils.sync(model, list, {
                                    "onInsert": () => ++inserts
                                })
            compare(rows(), keys, "round " + round)
            for (let i = 0; i < list.length; ++i) {
                compare(model.get(i).n, list[i].n, "round " + round)
                compare(model.get(i).onlineStatus, list[i].onlineStatus, "round " + round)
            }
            compare(inserts, keys.filter(k => !start.some(s => s.uuid === k)).length, "round " + round)
            compare(events.filter(e => e.kind === "insert").length, inserts, "round " + round)
        }
    }

    function test_key_option_and_strict_equality() {
        model = createTemporaryObject(modelComponent, root, {
                                          "dynamicRoles": true
                                      })
        model.append({
                         "usbPath": "1",
                         "name": "text key"
                     })
        events = []
        ListModelUtils.sync(model, [{
                                        "usbPath": 1,
                                        "name": "number key"
                                    }], {
                                "key": "usbPath"
                            })
        compare(model.count, 1)
        compare(model.get(0).name, "number key")
        compare(kinds(), ["remove", "insert"])
    }

    function test_defaults_fill_missing_fields_data() {
        return [{
                    "tag": "object",
                    "defaults": {
                        "onlineStatus": false,
                        "model": "unknown"
                    }
                }, {
                    "tag": "function",
                    "defaults": item => ({
                                             "onlineStatus": false,
                                             "model": "for " + item.uuid
                                         })
                }]
    }

    function test_defaults_fill_missing_fields(data) {
        ListModelUtils.sync(model, [{
                                        "uuid": "a",
                                        "onlineStatus": true
                                    }, {
                                        "uuid": "b"
                                    }], {
                                "defaults": data.defaults
                            })
        compare(model.get(0).onlineStatus, true)
        compare(model.get(1).onlineStatus, false)
        verify(model.get(0).model === "unknown" || model.get(0).model === "for a", model.get(0).model)
    }

    function test_entries_without_key_are_skipped() {
        fill([rec("a"), {
                  "name": "no key"
              }, rec("b")])
        ListModelUtils.sync(model, [rec("a"), {
                                        "name": "still no key"
                                    }, {
                                        "uuid": null
                                    }, null, rec("b")])
        compare(rows(), ["a", "b"])
    }

    // A skipped entry can leave a new row's position beyond the end of the model: it goes last.
    function test_new_row_beyond_the_end_is_appended() {
        const inserted = []
        ListModelUtils.sync(model, [{
                                        "name": "no key"
                                    }, {
                                        "name": "no key either"
                                    }, rec("a"), rec("b")], {
                                "onInsert": (item, pos) => inserted.push([item.uuid, pos])
                            })
        compare(rows(), ["a", "b"])
        compare(inserted, [["a", 0], ["b", 1]])
    }

    // Two records with one key (a device seen twice on one path) keep a row each, with their own values;
    // when one goes, one row goes.
    function test_duplicate_keys_keep_a_row_each() {
        const inserted = []
        const opts = {
            "onInsert": (item, pos) => inserted.push(pos)
        }
        ListModelUtils.sync(model, [rec("p", {
                                                "name": "first"
                                            }), rec("p", {
                                                        "name": "second"
                                                    })], opts)
        compare(rows(), ["p", "p"])
        compare([model.get(0).name, model.get(1).name], ["first", "second"])
        compare(inserted, [0, 1])

        events = []
        ListModelUtils.sync(model, [rec("p", {
                                                "name": "first"
                                            }), rec("p", {
                                                        "name": "second"
                                                    })], opts)
        compare(events, [], "an unchanged list with a repeated key changed the model")

        ListModelUtils.sync(model, [rec("p", {
                                                "name": "only"
                                            })], opts)
        compare(rows(), ["p"])
        compare(model.get(0).name, "only")
        compare(inserted.length, 2)
    }

    function test_patch_data() {
        return [{
                    "tag": "string, number and boolean are set",
                    "changes": {
                        "name": "New",
                        "level": 3,
                        "switch": true
                    },
                    "expected": {
                        "name": "New",
                        "level": 3,
                        "switch": true
                    }
                }, {
                    "tag": "null becomes the empty string",
                    "changes": {
                        "name": null
                    },
                    "expected": {
                        "name": ""
                    }
                }, {
                    "tag": "object and undefined are skipped",
                    "changes": {
                        "name": {
                            "x": 1
                        },
                        "level": undefined
                    },
                    "expected": {
                        "name": "Device b",
                        "level": 1
                    }
                }]
    }

    function test_patch(data) {
        fill([rec("a", {
                         "level": 1,
                         "switch": false
                     }), rec("b", {
                                 "level": 1,
                                 "switch": false
                             })])
        compare(ListModelUtils.patch(model, "b", data.changes), 1)
        for (const k in data.expected)
            compare(model.get(1)[k], data.expected[k], k)
        compare(rows(), ["a", "b"])
    }

    function test_patch_unknown_key_warns() {
        fill([rec("a")])
        ignoreWarning("patch: 未找到设备 zz uuid")
        compare(ListModelUtils.patch(model, "zz", {
                                         "name": "x"
                                     }), -1)
        ignoreWarning("patch: 未找到设备 a usbPath")
        compare(ListModelUtils.patch(model, "a", {
                                         "name": "x"
                                     }, "usbPath"), -1)
        compare(model.get(0).name, "Device a")
    }

    function test_patch_offline_is_logged() {
        fill([rec("a"), rec("b")])
        testSupport.startCapture()
        compare(ListModelUtils.patch(model, "b", {
                                         "onlineStatus": false
                                     }), 1)
        compare(ListModelUtils.patch(model, "a", {
                                         "onlineStatus": true
                                     }), 0)
        const lines = testSupport.stopCapture()
        compare(lines.filter(l => l.indexOf("设备离线") >= 0), ["设备离线: b 索引: 1"])
        compare(model.get(1).onlineStatus, false)
    }

    function test_findByUuid() {
        fill([rec("a", {
                         "usbPath": "/p1"
                     }), rec("b", {
                                 "usbPath": "/p2"
                             }), rec("b", {
                                         "usbPath": "/p3"
                                     })])
        const hit = ListModelUtils.findByUuid(model, "b")
        compare(hit.index, 1)
        compare(hit.item.usbPath, "/p2")
        compare(ListModelUtils.findByUuid(model, "/p3", "usbPath").index, 2)
        compare(ListModelUtils.findByUuid(model, "zz"), null)
    }

    function test_pickScalars() {
        const picked = ListModelUtils.pickScalars({
                                                      "s": "text",
                                                      "n": 0,
                                                      "b": false,
                                                      "nil": null,
                                                      "u": undefined,
                                                      "arr": [1],
                                                      "obj": {
                                                          "a": 1
                                                      },
                                                      "fn": function () {}
                                                  })
        compare(picked, {
                    "s": "text",
                    "n": 0,
                    "b": false,
                    "nil": ""
                })
        compare(ListModelUtils.pickScalars(null), {})
    }

    function test_applyDefaults() {
        const item = {
            "a": 1,
            "b": null
        }
        ListModelUtils.applyDefaults(item, {
                                         "a": 2,
                                         "b": 2,
                                         "c": 2
                                     })
        compare(item, {
                    "a": 1,
                    "b": null,
                    "c": 2
                })
        let seen = null
        ListModelUtils.applyDefaults(item, it => {
                                         seen = it
                                         return {
                                             "d": it.a + 10
                                         }
                                     })
        verify(seen === item)
        compare(item.d, 11)
        ListModelUtils.applyDefaults(item, undefined)
        compare(Object.keys(item), ["a", "b", "c", "d"])
    }

    function test_DeviceUtils_bundle() {
        verify(ListModelUtils.DeviceUtils.sync === ListModelUtils.sync)
        verify(ListModelUtils.DeviceUtils.patch === ListModelUtils.patch)
        verify(ListModelUtils.DeviceUtils.findByUuid === ListModelUtils.findByUuid)
    }

    name: "ListModelUtils"

    Component {
        id: modelComponent

        ListModel {
            onRowsInserted: (parent, first, last) => root.events.push({
                                                                          "kind": "insert",
                                                                          "first": first,
                                                                          "last": last
                                                                      })
            onRowsRemoved: (parent, first, last) => root.events.push({
                                                                         "kind": "remove",
                                                                         "first": first,
                                                                         "last": last
                                                                     })
            onRowsMoved: (parent, start, end, destination, row) => root.events.push({
                                                                                        "kind": "move",
                                                                                        "first": start,
                                                                                        "to": row
                                                                                    })
            onDataChanged: (topLeft, bottomRight) => root.events.push({
                                                                          "kind": "data",
                                                                          "first": topLeft.row
                                                                      })
        }
    }
}
