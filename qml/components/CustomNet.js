.pragma library

// JSON over HTTP to named services: promise per request, retries with growing delays, uniform error
// objects. A library shared by the whole engine, so every page sees the same service table.

var _defaults = {
    "baseUrl": "",
    "timeout": 10000,
    "retries": 2,
    "retryDelay": 600,
    "backoff": 2.0,
    "headers": {},
    "withCredentials": false,
    "json": true
}

var _retryStatuses = [0, 502, 503, 504]
var _services = Object.create(null)

// Timers live in this table while they run: nothing else in JavaScript holds them, and a collected
// timer would leave its request unsettled for ever.
var _timers = Object.create(null)
var _timerSeq = 0
var _timerComponent = null

function _given(v) {
    return v !== undefined && v !== null
}

function _pick(request, service) {
    return _given(request) ? request : service
}

function _copyService(svc) {
    var out = {}
    for (var k in svc)
        out[k] = svc[k]
    out.headers = Object.assign({}, svc.headers)
    return out
}

function _find(name, message) {
    if (!_given(name) || !(name in _services))
        throw new Error(message)
    return _services[name]
}

// Waits at least `ms` (a coarse timer may fire a little early) on this thread; fn runs once.
function _later(ms, fn) {
    if (!_timerComponent)
        _timerComponent = Qt.createQmlObject("import QtQml; Component { Timer { repeat: false } }",
                                             Qt.application, "CustomNetTimer")
    var id = ++_timerSeq
    var timer = _timerComponent.createObject(Qt.application)
    var due = Date.now() + Math.max(0, ms)
    var done = false
    function stop() {
        if (done)
            return
        done = true
        delete _timers[id]
        timer.stop()
        timer.destroy()
    }
    timer.triggered.connect(function () {
        if (done)
            return
        var left = due - Date.now()
        if (left > 0) {
            timer.interval = left
            timer.start()
            return
        }
        stop()
        fn()
    })
    _timers[id] = timer
    timer.interval = Math.max(0, ms)
    timer.start()
    return {
        "cancel": stop
    }
}

function _join(base, api) {
    var b = _given(base) ? String(base) : ""
    var p = _given(api) ? String(api) : ""
    if (b === "")
        return p
    if (p === "")
        return b
    var bSlash = b.charAt(b.length - 1) === "/"
    var pSlash = p.charAt(0) === "/"
    if (bSlash && pSlash)
        return b + p.substring(1)
    if (!bSlash && !pSlash)
        return b + "/" + p
    return b + p
}

function _headerKey(headers, name) {
    var lower = name.toLowerCase()
    for (var k in headers) {
        if (k.toLowerCase() === lower)
            return k
    }
    return null
}

// Header names ignore case: a header given again under another spelling replaces the first one
// rather than going out beside it (the transport would join both into one value).
function _putHeader(headers, name, value) {
    var k = _headerKey(headers, name)
    if (k !== null)
        delete headers[k]
    headers[name] = value
}

function _mergeHeaders(headers, over) {
    if (over === null || typeof over !== "object")
        return headers
    for (var k in over)
        _putHeader(headers, k, over[k])
    return headers
}

// Sets `name` unless the caller gave it a value; a caller's null means "not given".
function _defaultHeader(headers, name, value) {
    var k = _headerKey(headers, name)
    if (k !== null && _given(headers[k]))
        return
    _putHeader(headers, name, value)
}

function _isBytes(body) {
    return body instanceof ArrayBuffer || ArrayBuffer.isView(body)
}

function _isForm(body) {
    return typeof FormData !== "undefined" && body instanceof FormData
}

function _parse(text, json) {
    if (!json)
        return text
    if (text === "")
        return null
    try {
        return JSON.parse(text)
    } catch (e) {
        return text
    }
}

function _send(ctl, method, url, opt, headers, body, resolve, reject) {
    var xhr = new XMLHttpRequest()
    var state = {
        "done": false,
        "token": 0,
        "timer": null,
        "seen": null
    }

    function stopTimer() {
        if (state.timer) {
            state.timer.cancel()
            state.timer = null
        }
    }

    function finish(fn, value) {
        if (state.done)
            return
        state.done = true
        ++state.token
        stopTimer()
        fn(value)
    }

    function fail(fields) {
        if (opt.raw)
            fields.xhr = xhr
        finish(reject, fields)
    }

    function retry(n) {
        var delay = Math.round(opt.retryDelay * Math.pow(opt.backoff, n))
        state.timer = _later(delay, function () {
            state.timer = null
            if (!state.done)
                attempt(n + 1)
        })
    }

    // Qt 6.4 ends a 407, 409 or 410 answer as done with status 0 and no body, as if no answer had
    // come; the status and body it showed while loading are that answer. With an empty body it shows
    // nothing while loading, and the answer cannot be told from a failed connection.
    function noteAnswer() {
        try {
            state.seen = {
                "status": xhr.status,
                "statusText": xhr.statusText,
                "text": xhr.responseText
            }
        } catch (e) {}
    }

    function completed(n) {
        stopTimer()
        var status = xhr.status
        var statusText = status !== 0 ? xhr.statusText : ""
        var text = status !== 0 ? xhr.responseText : ""
        if (status === 0 && state.seen && state.seen.status >= 400) {
            status = state.seen.status
            statusText = state.seen.statusText
            text = state.seen.text
        }
        // Qt reports a connection that failed (refused, unreachable, reset) as done with status 0:
        // that is this attempt's network error, handled here once.
        if (status === 0) {
            if (n < opt.retries)
                retry(n)
            else
                fail({
                         "message": "网络错误",
                         "status": status
                     })
            return
        }
        if (status === 200) {
            var result = {
                "status": 200,
                "data": _parse(text, opt.json)
            }
            if (opt.raw) {
                result.text = text
                result.xhr = xhr
            }
            finish(resolve, result)
            return
        }
        if (n < opt.retries && _retryStatuses.indexOf(status) >= 0) {
            retry(n)
            return
        }
        var err = {
            "message": statusText || "HTTP错误",
            "status": status
        }
        if (opt.json) {
            err.data = _parse(text, true)
            if (err.data !== null && typeof err.data === "object" && err.data.message)
                err.message = err.data.message
        } else if (opt.raw) {
            err.data = text
        }
        if (opt.raw)
            err.text = text
        fail(err)
    }

    function timedOut(n) {
        state.timer = null
        ++state.token // the abort below reports a finished transfer: not this attempt's outcome
        try {
            xhr.abort()
        } catch (e) {}
        if (n < opt.retries)
            retry(n)
        else
            fail({
                     "message": "请求超时",
                     "status": 0
                 })
    }

    function attempt(n) {
        var token = ++state.token
        state.seen = null
        try {
            xhr.onreadystatechange = function () {
                if (token !== state.token || state.done)
                    return
                if (xhr.readyState === XMLHttpRequest.HEADERS_RECEIVED || xhr.readyState === XMLHttpRequest.LOADING)
                    noteAnswer()
                else if (xhr.readyState === XMLHttpRequest.DONE)
                    completed(n)
            }
            xhr.open(method, url, true)
            if (opt.timeout > 0) {
                state.timer = _later(opt.timeout, function () {
                    if (token === state.token && !state.done)
                        timedOut(n)
                })
            }
            xhr.withCredentials = !!opt.withCredentials
            for (var k in headers) {
                if (!_given(headers[k]))
                    continue
                try {
                    xhr.setRequestHeader(k, String(headers[k]))
                } catch (e) {// a header the transport refuses is left out
                }
            }
            if (body === undefined)
                xhr.send()
            else
                xhr.send(body)
        } catch (e) {
            finish(reject, {
                       "message": e && e.message ? e.message : String(e),
                       "status": 0
                   })
        }
    }

    ctl.abort = function () {
        if (state.done)
            return
        state.done = true
        ++state.token
        stopTimer()
        try {
            xhr.abort()
        } catch (e) {}
        var err = {
            "message": "请求已取消",
            "status": 0,
            "aborted": true
        }
        if (opt.raw)
            err.xhr = xhr
        reject(err)
    }

    attempt(0)
}

function register(name, config) {
    if (!name)
        throw new Error("net.register: name 不能为空")
    var svc = _copyService(_defaults)
    if (config !== null && typeof config === "object") {
        for (var k in config) {
            if (k !== "headers" && _given(config[k]))
                svc[k] = config[k]
        }
        _mergeHeaders(svc.headers, config.headers)
    }
    _services[name] = svc
    return getClient(name)
}

function unregister(name) {
    if (_given(name))
        delete _services[name]
}

function config(name) {
    return _copyService(_find(name, "net.config: 未找到服务 '" + name + "'"))
}

function setHeader(name, key, value) {
    _putHeader(_find(name, "net.setHeader: 未找到服务 '" + name + "'").headers, key, value)
}

function request(name, method, api, options) {
    var svc = _find(name, "net.request: 未找到服务 '" + name + "'，请先 register(...)")
    var o = options || {}
    var url = _given(o.url) ? String(o.url) : _join(svc.baseUrl, api)
    console.log("_resolveRequest", url)

    var opt = {
        "timeout": Number(_pick(o.timeout, svc.timeout)),
        "retries": Number(_pick(o.retries, svc.retries)),
        "retryDelay": Number(_pick(o.retryDelay, svc.retryDelay)),
        "backoff": Number(_pick(o.backoff, svc.backoff)),
        "withCredentials": _pick(o.withCredentials, svc.withCredentials),
        "json": !!_pick(o.json, svc.json),
        "raw": !!o.raw
    }
    var headers = _mergeHeaders(Object.assign({}, svc.headers), o.headers)
    var ctl = {}
    var promise = new Promise(function (resolve, reject) {
        var body = undefined
        try {
            if (_given(o.body)) {
                if (opt.json && typeof o.body !== "string" && !_isBytes(o.body) && !_isForm(o.body)) {
                    body = JSON.stringify(o.body)
                    _defaultHeader(headers, "Content-Type", "application/json")
                } else {
                    body = o.body
                }
            }
            _defaultHeader(headers, "Accept", "application/json")
        } catch (e) {
            reject({
                       "message": e && e.message ? e.message : String(e),
                       "status": 0
                   })
            ctl.abort = function () {}
            return
        }
        _send(ctl, String(method), url, opt, headers, body, resolve, reject)
    })
    promise.abort = function () {
        ctl.abort()
    }
    return promise
}

function _withBody(options, body) {
    var o = Object.assign({}, options || {})
    if (!_given(o.body))
        o.body = body
    return o
}

function get(name, api, options) {
    return request(name, "GET", api, options)
}

function del(name, api, options) {
    return request(name, "DELETE", api, options)
}

function post(name, api, body, options) {
    return request(name, "POST", api, _withBody(options, body))
}

function put(name, api, body, options) {
    return request(name, "PUT", api, _withBody(options, body))
}

function patch(name, api, body, options) {
    return request(name, "PATCH", api, _withBody(options, body))
}

function getClient(name) {
    return {
        "name": name,
        "config": function () {
            return config(name)
        },
        "setHeader": function (key, value) {
            setHeader(name, key, value)
        },
        "request": function (method, api, options) {
            return request(name, method, api, options)
        },
        "get": function (api, options) {
            return get(name, api, options)
        },
        "post": function (api, body, options) {
            return post(name, api, body, options)
        },
        "put": function (api, body, options) {
            return put(name, api, body, options)
        },
        "patch": function (api, body, options) {
            return patch(name, api, body, options)
        },
        "del": function (api, options) {
            return del(name, api, options)
        }
    }
}

// Byte and header helpers.

function parseBearer(headerValue) {
    if (typeof headerValue !== "string" || headerValue === "")
        return {
            "ok": false,
            "reason": "no header"
        }
    var m = /^\s*bearer\s+([\s\S]+)$/i.exec(headerValue)
    if (!m)
        return {
            "ok": false,
            "reason": "not bearer or missing token"
        }
    var token = m[1].trim()
    if (token === "" || /^(null|undefined)$/i.test(token))
        return {
            "ok": false,
            "reason": "invalid token"
        }
    var type = "opaque"
    if (/^[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+$/.test(token))
        type = "jwt"
    else if (/^[0-9a-f]{8}-[0-9a-f]{4}-[1-5][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/i.test(token))
        type = "uuid"
    return {
        "ok": true,
        "token": token,
        "type": type
    }
}

function hexToBytes(hex) {
    if (!_given(hex) || hex === "")
        return []
    var digits = String(hex).replace(/0x/gi, "").replace(/[^0-9a-fA-F]/g, "")
    if (digits.length % 2 !== 0)
        throw new Error("十六进制长度必须为偶数")
    var out = []
    for (var i = 0; i < digits.length; i += 2)
        out.push(parseInt(digits.substr(i, 2), 16))
    return out
}

function isBitSetInByte(byteValue, bit) {
    return ((byteValue >> bit) & 1) === 1
}

function u16LE(bytes, offset) {
    return (bytes[offset] | (bytes[offset + 1] << 8)) >>> 0
}

function u16BE(bytes, offset) {
    return ((bytes[offset] << 8) | bytes[offset + 1]) >>> 0
}

function u32LE(bytes, offset) {
    return (bytes[offset] | (bytes[offset + 1] << 8) | (bytes[offset + 2] << 16) | (bytes[offset + 3] << 24)) >>> 0
}

function u32BE(bytes, offset) {
    return ((bytes[offset] << 24) | (bytes[offset + 1] << 16) | (bytes[offset + 2] << 8) | bytes[offset + 3]) >>> 0
}
