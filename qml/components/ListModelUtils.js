.pragma library

// Keyed operations on a list model whose rows are records. sync() changes only what differs, so views
// keep their delegates, scroll position and animations.

function _isScalar(v) {
    var t = typeof v
    return t === "string" || t === "number" || t === "boolean"
}

function _hasKey(v) {
    return v !== null && v !== undefined
}

// The first row from `from` on whose field `keyName` is `value`: {index, row}, index -1 when none.
function _find(model, keyName, value, from) {
    for (var i = from || 0; i < model.count; ++i) {
        var row = model.get(i)
        if (row[keyName] === value)
            return { "index": i, "row": row }
    }
    return { "index": -1, "row": null }
}

function _indexOf(model, keyName, value) {
    return _find(model, keyName, value, 0).index
}

function pickScalars(obj) {
    var out = {}
    if (obj === null || typeof obj !== "object")
        return out
    var keys = Object.keys(obj)
    for (var i = 0; i < keys.length; ++i) {
        var v = obj[keys[i]]
        if (v === null)
            out[keys[i]] = ""
        else if (_isScalar(v))
            out[keys[i]] = v
    }
    return out
}

function applyDefaults(item, defaults) {
    if (!defaults)
        return
    var d = typeof defaults === "function" ? defaults(item) : defaults
    if (d === null || typeof d !== "object")
        return
    var keys = Object.keys(d)
    for (var i = 0; i < keys.length; ++i) {
        if (item[keys[i]] === undefined)
            item[keys[i]] = d[keys[i]]
    }
}

function sync(model, newList, options) {
    if (!Array.isArray(newList))
        return
    var opts = options || {}
    var keyName = opts.key || "uuid"
    var onInsert = typeof opts.onInsert === "function" ? opts.onInsert : null

    var wanted = new Map()
    for (var k = 0; k < newList.length; ++k) {
        var e = newList[k]
        if (e !== null && e !== undefined && _hasKey(e[keyName]))
            wanted.set(e[keyName], true)
    }

    // Backwards, so the indexes still to be visited stay valid; all removals come first.
    for (var r = model.count - 1; r >= 0; --r) {
        var rowKey = model.get(r)[keyName]
        if (!_hasKey(rowKey) || !wanted.has(rowKey))
            model.remove(r)
    }

    // `at` is the row the next entry belongs in. Without skipped entries it equals the entry's position
    // in newList. Rows above it are placed already, so the entry's row is looked for from there on:
    // with unique keys that is the first row holding the key, and two entries that share a key (one
    // device seen twice on a path) keep a row each.
    var at = 0
    for (var pos = 0; pos < newList.length; ++pos) {
        var entry = newList[pos]
        if (entry === null || entry === undefined || !_hasKey(entry[keyName]))
            continue
        var copy = Object.assign({}, entry)
        applyDefaults(copy, opts.defaults)

        var found = _find(model, keyName, copy[keyName], at)
        var oldPos = found.index
        if (oldPos < 0) {
            model.insert(at, copy)
            if (onInsert)
                onInsert(copy, at)
            ++at
            continue
        }
        if (oldPos !== at) {
            var count = model.count
            if (oldPos >= 0 && oldPos < count && at >= 0 && at < count) {
                model.move(oldPos, at, 1)
            } else {
                console.warn("move out of range: oldPos=", oldPos, "pos=", at, "count=", count)
                model.set(Math.min(at, count), copy)
            }
        }
        if (at < model.count) {
            var row = oldPos === at ? found.row : model.get(at)
            var fields = Object.keys(copy)
            for (var f = 0; f < fields.length; ++f) {
                if (row[fields[f]] !== copy[fields[f]])
                    model.setProperty(at, fields[f], copy[fields[f]])
            }
        }
        ++at
    }

    // Rows left below the placed ones can only be surplus rows of a key the list holds fewer times.
    for (var extra = model.count - 1; extra >= at; --extra)
        model.remove(extra)
}

function patch(model, value, changes, keyName) {
    var keyField = keyName === undefined ? "uuid" : keyName
    var index = _indexOf(model, keyField, value)
    if (index < 0) {
        console.warn("patch: 未找到设备", value, keyField)
        return -1
    }
    if (changes !== null && typeof changes === "object") {
        var keys = Object.keys(changes)
        for (var i = 0; i < keys.length; ++i) {
            var v = changes[keys[i]]
            if (v === null)
                v = ""
            if (_isScalar(v))
                model.setProperty(index, keys[i], v)
        }
        if (changes.onlineStatus === false)
            console.log("设备离线:", value, "索引:", index)
    }
    return index
}

function findByUuid(model, uuid, keyName) {
    var keyField = keyName === undefined ? "uuid" : keyName
    var index = _indexOf(model, keyField, uuid)
    return index < 0 ? null : { "index": index, "item": model.get(index) }
}

var DeviceUtils = {
    "sync": sync,
    "patch": patch,
    "findByUuid": findByUuid
}
