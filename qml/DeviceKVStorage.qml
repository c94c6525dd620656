import QtQuick
import QuorilanSync

// One persisted map: record name -> record (flat key/value object). The whole map lives under the
// single key "devices" of the settings group named by objectName, in the per-user settings file.
//
// A write changes the map in place, at the cost of its own record, and announces the change at once.
// The file gets the whole map shortly after a burst of writes (at most half a second after its first
// write) and on destruction, in one replace that leaves the old file whole if writing fails. A write
// never holds the window for more than a moment: one that failed is tried again by a timer, with the
// newest map, until one succeeds.
Item {
    id: root

    readonly property string _storageKey: objectName !== "" ? objectName : "DefaultStorage"
    property var devices: ({})
    // The group the map in memory belongs to: it follows _storageKey once pending changes have been
    // written to the group they were made in.
    property string _group
    // True until the stored map is in place, and while it is put there: that is no change to write.
    property bool _holdWrites: true
    // Changes not in the file yet (also after a write that failed, to be tried again).
    property bool _dirty: false
    // Causes this instance has warned about, each once (a lock kept or writes failing: once until a
    // write succeeds).
    property var _warned: ({})
    // What makes a write fail (a full disk, a folder that cannot be written) clears in seconds at the
    // soonest, and a try costs a small file: every 5 s bounds what a crash after the failure can lose
    // without trying often for nothing.
    property int _retryInterval: 5000
    // Another writer's lock normally goes within milliseconds: the next try comes soon, and each one
    // after a try that met the lock again twice as late, up to _retryInterval for a lock that is kept.
    property int _lockRetryFirst: 100
    property int _lockRetry: _lockRetryFirst

    // Plain assignment of "__proto__" would change the object's prototype instead of adding a field.
    function _put(obj, name, value) {
        if (name === "__proto__") {
            Object.defineProperty(obj, name, {
                                      "value": value,
                                      "writable": true,
                                      "enumerable": true,
                                      "configurable": true
                                  })
        } else {
            obj[name] = value
        }
    }

    function _hasOwn(obj, name) {
        return obj !== null && typeof obj === "object" && Object.prototype.hasOwnProperty.call(obj, name)
    }

    // A stored entry that is not a plain object (left by a damaged file) is no record: callers never see
    // it, and it stays as stored until a write under its name replaces it.
    function _isRecord(value) {
        return value !== null && typeof value === "object" && !Array.isArray(value)
    }

    function _recordOf(uuid) {
        if (!_isRecord(devices))
            devices = {}
        if (!_hasOwn(devices, uuid) || !_isRecord(devices[uuid]))
            _put(devices, uuid, {})
        return devices[uuid]
    }

    // What JSON makes of a value, which is what the file will hold: the map keeps no object of the
    // caller's, so later changes to it stay the caller's. Throws for a value JSON cannot carry (a cycle),
    // which is refused; undefined for one JSON leaves out.
    function _copyOf(value) {
        switch (typeof value) {
        case "string":
        case "boolean":
            return value
        case "number":
            return isFinite(value) ? value : null
        case "object":
            if (value === null)
                return null
            break
        default:
            return undefined
        }
        const text = JSON.stringify(value)
        return text === undefined ? undefined : JSON.parse(text)
    }

    function _warn(text) {
        console.warn("DeviceKVStorage \"" + _storageKey + "\": " + text)
    }

    function _warnOnce(cause, text) {
        if (_warned[cause])
            return
        _warned[cause] = true
        _warn(text)
    }

    // The stored map as far as it can be read, with a warning for whatever could not be. Nothing is
    // written back: a damaged value stays in the file until a change replaces it.
    function _load() {
        const result = storageFile.load(_group)
        const causes = Object.keys(result.problems)
        for (let i = 0; i < causes.length; ++i)
            _warnOnce(causes[i], result.problems[causes[i]])
        _holdWrites = true
        devices = result.records
        _holdWrites = false
    }

    // `last`: the final write of the map to its group, which nothing tries again.
    function _write(last) {
        writeTimer.stop()
        retryTimer.stop()
        _dirty = false
        const outcome = storageFile.store(_group, devices, last === true)
        if (outcome.problem === "") {
            _lockRetry = _lockRetryFirst
            // What stood in the way has gone: when it comes back, that is worth a line again.
            delete _warned.lock
            delete _warned.write
            return
        }
        _dirty = true
        if (last === true) {
            _warn(outcome.problem)
        } else if (outcome.lockBusy) {
            // Plain contention says nothing; a lock kept for seconds is worth a line.
            if (_lockRetry >= _retryInterval)
                _warnOnce("lock", outcome.problem)
            retryTimer.interval = Math.min(_lockRetry, _retryInterval)
            _lockRetry = Math.min(2 * _lockRetry, _retryInterval)
            retryTimer.start()
        } else {
            _lockRetry = _lockRetryFirst
            _warnOnce("write", outcome.problem)
            retryTimer.interval = _retryInterval
            retryTimer.start()
        }
    }

    function set(uuid, key, value) {
        if (!uuid || !key)
            return false
        try {
            const copy = _copyOf(value)
            const record = _recordOf(uuid)
            if (copy === undefined)
                delete record[key]
            else
                _put(record, key, copy)
            _put(record, "_lastUpdate", new Date().toISOString())
            devicesChanged()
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
            const copy = _copyOf(obj)
            const record = _recordOf(uuid)
            if (copy !== null && typeof copy === "object") {
                const names = Object.keys(copy)
                for (let i = 0; i < names.length; ++i)
                    _put(record, names[i], copy[names[i]])
                // Fields JSON leaves out (undefined, functions) are not kept.
                const given = Object.keys(obj)
                if (given.length !== names.length) {
                    for (let i = 0; i < given.length; ++i) {
                        if (!_hasOwn(copy, given[i]))
                            delete record[given[i]]
                    }
                }
            }
            _put(record, "_lastUpdate", new Date().toISOString())
            devicesChanged()
            return true
        } catch (e) {
            console.warn("批量保存失败:", e)
            return false
        }
    }

    function get(uuid, key, defaultValue) {
        if (defaultValue === undefined)
            defaultValue = null
        const record = _hasOwn(devices, uuid) ? devices[uuid] : undefined
        return _isRecord(record) && _hasOwn(record, key) ? record[key] : defaultValue
    }

    function getAll(uuid) {
        const record = _hasOwn(devices, uuid) ? devices[uuid] : undefined
        return _isRecord(record) ? record : {}
    }

    function removeKey(uuid, key) {
        const record = _hasOwn(devices, uuid) ? devices[uuid] : undefined
        if (!_isRecord(record) || !_hasOwn(record, key))
            return false
        delete record[key]
        if (Object.keys(record).length === 0)
            delete devices[uuid]
        devicesChanged()
        return true
    }

    function removeDevice(uuid) {
        if (!uuid || !_hasOwn(devices, uuid))
            return false
        delete devices[uuid]
        devicesChanged()
        console.log("已删除设备:", uuid)
        return true
    }

    function getAllUuids() {
        if (!_isRecord(devices))
            return []
        return Object.keys(devices).filter(name => _isRecord(devices[name]))
    }

    function getAllUuidNum() {
        return getAllUuids().length
    }

    function clearAll() {
        devices = {}
    }

    onDevicesChanged: {
        if (!_holdWrites) {
            _dirty = true
            writeTimer.start()
        }
    }

    on_StorageKeyChanged: {
        if (_dirty)
            _write(true)
        _group = _storageKey
        if (!_holdWrites)
            _load()
    }

    Component.onDestruction: {
        if (_dirty)
            _write(true)
    }

    // Reads the stored map once every object of the storage is complete, before any completion
    // handler runs (the owners read the map in theirs).
    StorageFile {
        id: storageFile

        onCompleted: root._load()
    }

    Timer {
        id: writeTimer

        interval: 500
        onTriggered: root._write()
    }

    // Tries a failed write again although nothing changed since.
    Timer {
        id: retryTimer

        onTriggered: root._write()
    }
}
