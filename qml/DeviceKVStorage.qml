import QtQuick
import Qt.labs.settings

// One persisted map: record name -> record (flat key/value object). The whole map lives under the
// single key "devices" of the settings group named by objectName.
Item {
    id: root

    readonly property string _storageKey: objectName !== "" ? objectName : "DefaultStorage"
    property alias devices: settingsID.devices

    // Every write goes through a JSON round trip and a whole-map assignment: the settings layer only
    // notices a new value, never a change inside the object it already holds.
    function _copyMap() {
        return JSON.parse(JSON.stringify(devices || {}))
    }

    // Plain assignment of "__proto__" would change the object's prototype instead of adding a field.
    function _put(obj, name, value) {
        Object.defineProperty(obj, name, {
                                  "value": value,
                                  "writable": true,
                                  "enumerable": true,
                                  "configurable": true
                              })
    }

    function _hasOwn(obj, name) {
        return obj !== null && typeof obj === "object" && Object.prototype.hasOwnProperty.call(obj, name)
    }

    function _recordOf(map, uuid) {
        if (!_hasOwn(map, uuid) || map[uuid] === null || typeof map[uuid] !== "object") {
            _put(map, uuid, {})
        }
        return map[uuid]
    }

    // A value JSON cannot carry (a cycle) would make every later write of this instance fail; it is
    // refused while the caller still learns about it. The rest of the map has just made the trip.
    function _checkSerialisable(value) {
        JSON.stringify(value)
    }

    function set(uuid, key, value) {
        if (!uuid || !key)
            return false
        try {
            _checkSerialisable(value)
            const map = _copyMap()
            const record = _recordOf(map, uuid)
            _put(record, key, value)
            _put(record, "_lastUpdate", new Date().toISOString())
            devices = map
            return true
        } catch (e) {
            console.warn("保存失败:", e)
            return false
        }
    }

    function setMultiple(uuid, obj) {
        if (!uuid || typeof obj !== "object")
            return false
        try {
            _checkSerialisable(obj)
            const map = _copyMap()
            const record = _recordOf(map, uuid)
            if (obj !== null) {
                const keys = Object.keys(obj)
                for (let i = 0; i < keys.length; ++i)
                    _put(record, keys[i], obj[keys[i]])
            }
            _put(record, "_lastUpdate", new Date().toISOString())
            devices = map
            return true
        } catch (e) {
            console.warn("批量保存失败:", e)
            return false
        }
    }

    function get(uuid, key, defaultValue) {
        if (defaultValue === undefined)
            defaultValue = null
        if (!devices || !_hasOwn(devices, uuid))
            return defaultValue
        const record = devices[uuid]
        return _hasOwn(record, key) ? record[key] : defaultValue
    }

    function getAll(uuid) {
        if (devices && _hasOwn(devices, uuid) && devices[uuid] !== null && typeof devices[uuid] === "object")
            return devices[uuid]
        return {}
    }

    function removeKey(uuid, key) {
        if (!devices || !_hasOwn(devices, uuid) || !_hasOwn(devices[uuid], key))
            return false
        const map = _copyMap()
        delete map[uuid][key]
        if (Object.keys(map[uuid]).length === 0)
            delete map[uuid]
        devices = map
        return true
    }

    function removeDevice(uuid) {
        if (!uuid || !devices || !_hasOwn(devices, uuid))
            return false
        const map = _copyMap()
        delete map[uuid]
        devices = map
        console.log("已删除设备:", uuid)
        return true
    }

    function getAllUuids() {
        return devices ? Object.keys(devices) : []
    }

    function getAllUuidNum() {
        return getAllUuids().length
    }

    function clearAll() {
        devices = {}
    }

    Settings {
        id: settingsID

        property var devices: ({})

        category: root._storageKey
    }
}
