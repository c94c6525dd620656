import QtQuick
import QtTest
import QuorilanSync

TestCase {
    id: root

    readonly property string base: testSupport.cloudBase

    // Waits for the promise and answers {ok, value, ms}: ms counts from `since` (default: now).
    function settle(promise, timeoutMs, since) {
        const out = {
            "done": false
        }
        const t0 = since === undefined ? Date.now() : since
        promise.then(v => {
                         out.done = true
                         out.ok = true
                         out.value = v
                         out.ms = Date.now() - t0
                     }, e => {
                         out.done = true
                         out.ok = false
                         out.value = e
                         out.ms = Date.now() - t0
                     })
        tryVerify(() => out.done, timeoutMs === undefined ? 5000 : timeoutMs, "the request never settled")
        return out
    }

    function rejected(promise, timeoutMs) {
        const out = settle(promise, timeoutMs)
        verify(!out.ok, "resolved: " + JSON.stringify(out.value))
        return out.value
    }

    function resolved(promise, timeoutMs) {
        const out = settle(promise, timeoutMs)
        verify(out.ok, "rejected: " + JSON.stringify(out.value))
        return out.value
    }

    function header(entry, name) {
        for (const k in entry.headers) {
            if (k.toLowerCase() === name.toLowerCase())
                return entry.headers[k]
        }
        return undefined
    }

    function init() {
        cloud.reset()
        CustomNet.register("svc", {
                               "baseUrl": base
                           })
    }

    function cleanup() {
        testSupport.stopCapture()
        CustomNet.unregister("svc")
    }

    function test_joins_base_and_path_data() {
        return [{
                    "tag": "base slash, path slash",
                    "base": "/x/",
                    "api": "/a"
                }, {
                    "tag": "no slashes",
                    "base": "/x",
                    "api": "a"
                }, {
                    "tag": "base slash only",
                    "base": "/x/",
                    "api": "a"
                }, {
                    "tag": "path slash only",
                    "base": "/x",
                    "api": "/a"
                }, {
                    "tag": "empty path keeps base",
                    "base": "/x/a",
                    "api": ""
                }, {
                    "tag": "undefined path keeps base",
                    "base": "/x/a",
                    "api": undefined
                }, {
                    "tag": "empty base gives the path",
                    "base": null,
                    "api": "/x/a"
                }]
    }

    function test_joins_base_and_path(data) {
        CustomNet.register("join", {
                               "baseUrl": data.base === null ? "" : base + data.base,
                               "retries": 0
                           })
        const api = data.base === null ? base + data.api : data.api
        testSupport.startCapture()
        const err = rejected(CustomNet.get("join", api))
        const lines = testSupport.stopCapture().filter(l => l.indexOf("_resolveRequest") === 0)
        compare(lines, ["_resolveRequest " + base + "/x/a"])
        compare(err.status, 404)
        compare(cloud.requests("/x/a").length, 1)
        CustomNet.unregister("join")
    }

    function test_503_retried_twice_with_growing_delays() {
        cloud.script("/busy", [{
                                   "status": 503,
                                   "message": "busy"
                               }, {
                                   "status": 503,
                                   "message": "busy"
                               }, {
                                   "status": 503,
                                   "message": "busy"
                               }, {
                                   "status": 200,
                                   "body": "too late"
                               }])
        const err = rejected(CustomNet.get("svc", "/busy"), 10000)
        compare(err.status, 503)
        compare(err.message, "busy")
        compare(err.data, {
                    "message": "busy"
                })
        const seen = cloud.requests("/busy")
        compare(seen.length, 3)
        const first = seen[1].time - seen[0].time
        const second = seen[2].time - seen[1].time
        verify(first >= 0.595 && first < 1.15, "first retry after " + first + " s")
        verify(second >= 1.195 && second < 3.0, "second retry after " + second + " s")
    }

    function test_retryable_statuses_data() {
        return [{
                    "tag": "502",
                    "status": 502,
                    "attempts": 2
                }, {
                    "tag": "504",
                    "status": 504,
                    "attempts": 2
                }, {
                    "tag": "500 is not retried",
                    "status": 500,
                    "attempts": 1
                }, {
                    "tag": "429 is not retried",
                    "status": 429,
                    "attempts": 1
                }]
    }

    function test_retryable_statuses(data) {
        const err = rejected(CustomNet.get("svc", "/st?status=" + data.status, {
                                               "retries": 1,
                                               "retryDelay": 20
                                           }))
        compare(err.status, data.status)
        compare(cloud.requests("/st").length, data.attempts)
    }

    function test_404_rejected_at_once() {
        const out = settle(CustomNet.get("svc", "/missing"))
        verify(!out.ok)
        compare(out.value.status, 404)
        compare(out.value.message, "not found")
        compare(cloud.requests("/missing").length, 1)
        verify(out.ms < 500, "took " + out.ms + " ms")
    }

    function test_http_error_objects_data() {
        return [{
                    "tag": "201 is an error, its body in data",
                    "query": "status=201&json=1&body=" + encodeURIComponent("{\"id\":7}"),
                    "options": {},
                    "status": 201,
                    "message": "Created",
                    "data": {
                        "id": 7
                    }
                }, {
                    "tag": "204 is an error",
                    "query": "status=204",
                    "options": {},
                    "status": 204,
                    "message": "No Content",
                    "data": null
                }, {
                    "tag": "server message wins",
                    "query": "status=400&message=" + encodeURIComponent("设备不存在"),
                    "options": {},
                    "status": 400,
                    "message": "设备不存在",
                    "data": {
                        "message": "设备不存在"
                    }
                }, {
                    "tag": "status text without a message",
                    "query": "status=403&body=denied",
                    "options": {},
                    "status": 403,
                    "message": "Forbidden",
                    "data": "denied"
                }, {
                    "tag": "JSON body with an empty message",
                    "query": "status=409&json=1&body=" + encodeURIComponent("{\"message\":\"\"}"),
                    "options": {},
                    "status": 409,
                    "message": "Conflict",
                    "data": {
                        "message": ""
                    }
                }, {
                    "tag": "410 with a server message",
                    "query": "status=410&message=gone",
                    "options": {},
                    "status": 410,
                    "message": "gone",
                    "data": {
                        "message": "gone"
                    }
                }, {
                    "tag": "no status text",
                    "query": "status=599&body=",
                    "options": {},
                    "status": 599,
                    "message": "HTTP错误",
                    "data": null
                }, {
                    "tag": "json off leaves the body out",
                    "query": "status=400&message=bad",
                    "options": {
                        "json": false
                    },
                    "status": 400,
                    "message": "Bad Request",
                    "data": undefined
                }, {
                    "tag": "json off with raw gives the text",
                    "query": "status=400&message=bad",
                    "options": {
                        "json": false,
                        "raw": true
                    },
                    "status": 400,
                    "message": "Bad Request",
                    "data": "{\"message\": \"bad\"}"
                }]
    }

    function test_http_error_objects(data) {
        const err = rejected(CustomNet.get("svc", "/e?" + data.query, data.options))
        compare(err.status, data.status)
        compare(err.message, data.message)
        compare(err.data, data.data)
        compare(err.hasOwnProperty("data"), data.data !== undefined)
        compare(err.xhr !== undefined, !!data.options.raw)
        compare(cloud.requests("/e").length, 1)
    }

    function test_success_bodies_data() {
        return [{
                    "tag": "JSON",
                    "query": "body=" + encodeURIComponent("{\"a\":[1,2]}"),
                    "options": {},
                    "data": {
                        "a": [1, 2]
                    }
                }, {
                    "tag": "not JSON resolves as text",
                    "query": "body=hello%20there",
                    "options": {},
                    "data": "hello there"
                }, {
                    "tag": "empty body is null",
                    "query": "status=200",
                    "options": {},
                    "data": null
                }, {
                    "tag": "json off gives the text",
                    "query": "body=" + encodeURIComponent("{\"a\":1}"),
                    "options": {
                        "json": false
                    },
                    "data": "{\"a\":1}"
                }]
    }

    function test_success_bodies(data) {
        const res = resolved(CustomNet.get("svc", "/ok?" + data.query, data.options))
        compare(res.status, 200)
        compare(res.data, data.data)
        verify(!res.hasOwnProperty("xhr"))
    }

    function test_raw_success_carries_text_and_transport() {
        const res = resolved(CustomNet.get("svc", "/ok?body=" + encodeURIComponent("{\"a\":1}"), {
                                               "raw": true
                                           }))
        compare(res.data, {
                    "a": 1
                })
        compare(res.text, "{\"a\":1}")
        compare(res.xhr.status, 200)
    }

    // Each attempt waits out its 300 ms, then the delay before the next: 250 ms, then 500 ms.
    function test_timeout_rejected_after_the_retries() {
        const since = Date.now()
        const out = settle(CustomNet.get("svc", "/slow?delay=2500", {
                                             "timeout": 300,
                                             "retryDelay": 250
                                         }), 8000, since)
        verify(!out.ok)
        compare(out.value.message, "请求超时")
        compare(out.value.status, 0)
        verify(!out.value.aborted, "a time-out was reported as a cancellation")
        const seen = cloud.requests("/slow")
        compare(seen.length, 3)
        // The stand-in notes an attempt when it arrives, some way behind its sending on a loaded
        // machine, so an interval between two arrivals can come out shorter than the one between the
        // sendings: 100 ms of leeway, well clear of what no delay (300 ms) or a delay that did not
        // grow (550 ms) would give.
        verify(seen[1].time - seen[0].time >= 0.45, "second attempt after " + (seen[1].time - seen[0].time))
        verify(seen[2].time - seen[1].time >= 0.7, "third attempt after " + (seen[2].time - seen[1].time))
        // Measured here, where every wait is whole: three time-outs and both delays.
        verify(out.ms >= 1650 && out.ms < 4000, "rejected after " + out.ms + " ms")
    }

    function test_timeout_then_answer_resolves() {
        cloud.script("/late", [{
                                   "delay": 2000
                               }, {
                                   "body": "{\"ok\":true}"
                               }])
        const res = resolved(CustomNet.get("svc", "/late", {
                                               "timeout": 300,
                                               "retryDelay": 50
                                           }), 5000)
        compare(res.data, {
                    "ok": true
                })
        compare(cloud.requests("/late").length, 2)
    }

    function test_zero_timeout_waits_for_the_answer() {
        const res = resolved(CustomNet.get("svc", "/ok?delay=400&body=fine", {
                                               "timeout": 0
                                           }))
        compare(res.data, "fine")
    }

    function test_abort_in_flight() {
        const p = CustomNet.get("svc", "/hang?hang=1")
        tryVerify(() => cloud.requests("/hang").length === 1, 3000)
        wait(100)
        p.abort()
        const err = rejected(p)
        compare(err.message, "请求已取消")
        compare(err.status, 0)
        compare(err.aborted, true)
        wait(900) // longer than the first retry delay: no second attempt may come
        compare(cloud.requests("/hang").length, 1)
    }

    function test_abort_during_retry_delay() {
        cloud.script("/flaky", [{
                                    "status": 503
                                }])
        const p = CustomNet.get("svc", "/flaky")
        tryVerify(() => cloud.requests("/flaky").length === 1, 3000)
        wait(200)
        p.abort()
        const err = rejected(p)
        compare(err.message, "请求已取消")
        compare(err.aborted, true)
        wait(900)
        compare(cloud.requests("/flaky").length, 1)
    }

    function test_abort_after_settling_changes_nothing() {
        const p = CustomNet.get("svc", "/ok?body=done")
        const res = resolved(p)
        p.abort()
        const again = resolved(p)
        compare(again.data, "done")
        verify(again === res)
    }

    function test_network_error() {
        testSupport.startCapture()
        const out = settle(CustomNet.get("svc", "", {
                                             "url": "http://127.0.0.1:1/nothing-listens-here",
                                             "retries": 1,
                                             "retryDelay": 150,
                                             "timeout": 4000
                                         }), 10000)
        const lines = testSupport.stopCapture().filter(l => l.indexOf("_resolveRequest") === 0)
        verify(!out.ok)
        compare(out.value.message, "网络错误")
        compare(out.value.status, 0)
        verify(out.ms >= 150, "no retry delay: " + out.ms + " ms")
        compare(lines, ["_resolveRequest http://127.0.0.1:1/nothing-listens-here"])
    }

    // A connection closed without an answer is a network error of that attempt: retried after the
    // growing delays, handled once per attempt. POST, so the transport itself never sends it again.
    function test_dropped_connection_data() {
        return [{
                    "tag": "dropped every time",
                    "answers": [{
                            "drop": 1
                        }, {
                            "drop": 1
                        }, {
                            "drop": 1
                        }, {
                            "body": "too late"
                        }],
                    "ok": false,
                    "attempts": 3
                }, {
                    "tag": "dropped once",
                    "answers": [{
                            "drop": 1
                        }, {
                            "body": "{\"fine\":1}"
                        }],
                    "ok": true,
                    "attempts": 2
                }]
    }

    function test_dropped_connection(data) {
        cloud.script("/drop", data.answers)
        const out = settle(CustomNet.post("svc", "/drop", {
                                              "n": 1
                                          }, {
                                              "retryDelay": 150
                                          }), 8000)
        const seen = cloud.requests("/drop")
        compare(seen.length, data.attempts, "attempts, the request ending " + JSON.stringify(out))
        for (let i = 1; i < seen.length; ++i) {
            const gap = seen[i].time - seen[i - 1].time
            verify(gap >= 0.145 * Math.pow(2, i - 1), "attempt " + i + " after " + gap + " s")
        }
        compare(out.ok, data.ok)
        if (data.ok) {
            compare(out.value.data, {
                        "fine": 1
                    })
        } else {
            compare(out.value.message, "网络错误")
            compare(out.value.status, 0)
            verify(!out.value.aborted)
        }
    }

    function test_exception_while_starting_rejects() {
        const out = settle(CustomNet.request("svc", "TRACE", "/echo"))
        verify(!out.ok)
        compare(out.value.status, 0)
        verify(typeof out.value.message === "string" && out.value.message !== "", JSON.stringify(out.value))
        verify(["网络错误", "请求超时", "请求已取消", "HTTP错误"].indexOf(out.value.message) < 0)
        wait(800)
        compare(cloud.requests("/echo").length, 0)
    }

    function test_content_type_and_accept_data() {
        return [{
                    "tag": "object body gets JSON",
                    "headers": {},
                    "contentType": "application/json",
                    "accept": "application/json"
                }, {
                    "tag": "explicit content type stays",
                    "headers": {
                        "Content-Type": "application/vnd.halvarune+json"
                    },
                    "contentType": "application/vnd.halvarune+json",
                    "accept": "application/json"
                }, {
                    "tag": "explicit content type in another case stays",
                    "headers": {
                        "content-type": "application/vnd.halvarune+json"
                    },
                    "contentType": "application/vnd.halvarune+json",
                    "accept": "application/json"
                }, {
                    "tag": "null content type is replaced",
                    "headers": {
                        "Content-Type": null
                    },
                    "contentType": "application/json",
                    "accept": "application/json"
                }, {
                    "tag": "explicit accept stays",
                    "headers": {
                        "Accept": "text/plain"
                    },
                    "contentType": "application/json",
                    "accept": "text/plain"
                }]
    }

    function test_content_type_and_accept(data) {
        resolved(CustomNet.post("svc", "/echo", {
                                    "k": "v"
                                }, {
                                    "headers": data.headers
                                }))
        const seen = cloud.requests("/echo")
        compare(seen.length, 1)
        // The transport adds the charset to the content type.
        compare(header(seen[0], "Content-Type").split(";")[0], data.contentType)
        compare(header(seen[0], "Accept"), data.accept)
        compare(seen[0].body, "{\"k\":\"v\"}")
    }

    function test_headers_merge_service_and_request() {
        CustomNet.register("hdr", {
                               "baseUrl": base,
                               "headers": {
                                   "X-Service": "s",
                                   "X-Both": "service"
                               }
                           })
        CustomNet.setHeader("hdr", "X-Later", "later")
        resolved(CustomNet.get("hdr", "/echo", {
                                   "headers": {
                                       "X-Both": "request",
                                       "X-Request": "r"
                                   }
                               }))
        resolved(CustomNet.get("hdr", "/echo"))
        const seen = cloud.requests("/echo")
        compare(seen.length, 2)
        compare(header(seen[0], "X-Service"), "s")
        compare(header(seen[0], "X-Both"), "request")
        compare(header(seen[0], "X-Request"), "r")
        compare(header(seen[0], "X-Later"), "later")
        compare(header(seen[1], "X-Both"), "service")
        compare(header(seen[1], "X-Request"), undefined)
        CustomNet.unregister("hdr")
    }

    // Header names are compared without regard to case: a request's header replaces the service's
    // one of the same name whatever its spelling, instead of both going out joined into one value.
    function test_header_names_ignore_case_data() {
        return [{
                    "tag": "request header replaces the service's",
                    "later": null,
                    "request": {
                        "x-token": "request"
                    },
                    "expected": "request"
                }, {
                    "tag": "setHeader replaces the registered header",
                    "later": "later",
                    "request": {},
                    "expected": "later"
                }, {
                    "tag": "request null leaves the header out",
                    "later": null,
                    "request": {
                        "X-TOKEN": null
                    },
                    "expected": undefined
                }]
    }

    function test_header_names_ignore_case(data) {
        CustomNet.register("case", {
                               "baseUrl": base,
                               "headers": {
                                   "X-Token": "service"
                               }
                           })
        if (data.later !== null)
            CustomNet.setHeader("case", "x-TOKEN", data.later)
        resolved(CustomNet.get("case", "/echo", {
                                   "headers": data.request
                               }))
        compare(header(cloud.requests("/echo")[0], "X-Token"), data.expected)
        CustomNet.unregister("case")
    }

    function test_methods_and_bodies() {
        resolved(CustomNet.post("svc", "/echo", "plain text"))
        resolved(CustomNet.put("svc", "/echo", [1, 2]))
        resolved(CustomNet.patch("svc", "/echo", {
                                     "p": 1
                                 }))
        resolved(CustomNet.del("svc", "/echo"))
        resolved(CustomNet.post("svc", "/echo", {
                                    "from": "argument"
                                }, {
                                    "body": {
                                        "from": "options"
                                    }
                                }))
        resolved(CustomNet.get("svc", "/echo"))
        const seen = cloud.requests("/echo").map(r => r.method + " " + r.body)
        compare(seen, ["POST plain text", "PUT [1,2]", "PATCH {\"p\":1}", "DELETE ", "POST {\"from\":\"options\"}", "GET "])
    }

    function test_url_option_replaces_base_and_path() {
        CustomNet.register("elsewhere", {
                               "baseUrl": "http://127.0.0.1:1/never"
                           })
        const res = resolved(CustomNet.get("elsewhere", "/ignored", {
                                               "url": base + "/echo"
                                           }))
        compare(res.data.method, "GET")
        compare(cloud.requests("/echo").length, 1)
        CustomNet.unregister("elsewhere")
    }

    function test_register_and_config() {
        const given = {
            "baseUrl": base,
            "timeout": 1234,
            "headers": {
                "X-A": "1"
            }
        }
        CustomNet.register("cfg", given)
        given.timeout = 1
        given.headers["X-A"] = "changed"
        let cfg = CustomNet.config("cfg")
        compare(cfg.timeout, 1234)
        compare(cfg.headers, {
                    "X-A": "1"
                })
        compare([cfg.retries, cfg.retryDelay, cfg.backoff, cfg.withCredentials, cfg.json], [2, 600, 2, false, true])
        cfg.timeout = 99
        cfg.headers["X-B"] = "2"
        compare(CustomNet.config("cfg").timeout, 1234)
        compare(CustomNet.config("cfg").headers, {
                    "X-A": "1"
                })

        CustomNet.register("cfg", {
                               "retries": 5
                           })
        cfg = CustomNet.config("cfg")
        compare([cfg.baseUrl, cfg.timeout, cfg.retries], ["", 10000, 5])
        compare(cfg.headers, {})

        CustomNet.unregister("cfg")
        let thrown = ""
        try {
            CustomNet.config("cfg")
        } catch (e) {
            thrown = e.message
        }
        compare(thrown, "net.config: 未找到服务 'cfg'")
    }

    function test_programming_errors_throw_data() {
        return [{
                    "tag": "register without a name",
                    "call": () => CustomNet.register("", {}),
                    "message": "net.register: name 不能为空"
                }, {
                    "tag": "register with null name",
                    "call": () => CustomNet.register(null),
                    "message": "net.register: name 不能为空"
                }, {
                    "tag": "setHeader of an unknown service",
                    "call": () => CustomNet.setHeader("nope", "X", "1"),
                    "message": "net.setHeader: 未找到服务 'nope'"
                }, {
                    "tag": "request to an unknown service",
                    "call": () => CustomNet.get("nope", "/echo"),
                    "message": "net.request: 未找到服务 'nope'，请先 register(...)"
                }, {
                    "tag": "request with an empty name",
                    "call": () => CustomNet.post("", "/echo", {}),
                    "message": "net.request: 未找到服务 ''，请先 register(...)"
                }]
    }

    function test_programming_errors_throw(data) {
        let thrown = null
        let returned
        try {
            returned = data.call()
        } catch (e) {
            thrown = e.message
        }
        compare(thrown, data.message)
        compare(returned, undefined)
        wait(50)
        compare(cloud.requests("/echo").length, 0)
    }

    function test_client_binds_the_name_lazily() {
        const client = CustomNet.getClient("late")
        compare(client.name, "late")
        CustomNet.register("late", {
                               "baseUrl": base
                           })
        client.setHeader("X-Client", "yes")
        compare(client.config().baseUrl, base)
        resolved(client.post("/echo", {
                                 "n": 1
                             }))
        resolved(client.request("PUT", "/echo", {
                                    "body": "b"
                                }))
        resolved(client.del("/echo"))
        const seen = cloud.requests("/echo")
        compare(seen.map(r => r.method), ["POST", "PUT", "DELETE"])
        compare(header(seen[0], "X-Client"), "yes")
        const viaRegister = CustomNet.register("late", {
                                                   "baseUrl": base + "/"
                                               })
        compare(viaRegister.config().baseUrl, base + "/")
        CustomNet.unregister("late")
    }

    function test_parseBearer_data() {
        return [{
                    "tag": "no header",
                    "value": "",
                    "expected": {
                        "ok": false,
                        "reason": "no header"
                    }
                }, {
                    "tag": "not a string",
                    "value": 42,
                    "expected": {
                        "ok": false,
                        "reason": "no header"
                    }
                }, {
                    "tag": "basic scheme",
                    "value": "Basic abc",
                    "expected": {
                        "ok": false,
                        "reason": "not bearer or missing token"
                    }
                }, {
                    "tag": "bearer without token",
                    "value": "Bearer",
                    "expected": {
                        "ok": false,
                        "reason": "not bearer or missing token"
                    }
                }, {
                    "tag": "bearer and one blank, no token",
                    "value": "Bearer ",
                    "expected": {
                        "ok": false,
                        "reason": "not bearer or missing token"
                    }
                }, {
                    "tag": "blank token",
                    "value": "Bearer    ",
                    "expected": {
                        "ok": false,
                        "reason": "invalid token"
                    }
                }, {
                    "tag": "null token",
                    "value": "bearer NULL",
                    "expected": {
                        "ok": false,
                        "reason": "invalid token"
                    }
                }, {
                    "tag": "undefined token",
                    "value": "Bearer undefined",
                    "expected": {
                        "ok": false,
                        "reason": "invalid token"
                    }
                }, {
                    "tag": "jwt",
                    "value": "  BEARER eyJhbGciOi.eyJzdWIi.c2ln-_x ",
                    "expected": {
                        "ok": true,
                        "token": "eyJhbGciOi.eyJzdWIi.c2ln-_x",
                        "type": "jwt"
                    }
                }, {
                    "tag": "uuid v4",
                    "value": "Bearer 3F2504E0-4F89-41D3-9A0C-0305E82C3301",
                    "expected": {
                        "ok": true,
                        "token": "3F2504E0-4F89-41D3-9A0C-0305E82C3301",
                        "type": "uuid"
                    }
                }, {
                    "tag": "uuid with a wrong variant is opaque",
                    "value": "Bearer 3f2504e0-4f89-41d3-7a0c-0305e82c3301",
                    "expected": {
                        "ok": true,
                        "token": "3f2504e0-4f89-41d3-7a0c-0305e82c3301",
                        "type": "opaque"
                    }
                }, {
                    "tag": "opaque",
                    "value": "Bearer abc$def",
                    "expected": {
                        "ok": true,
                        "token": "abc$def",
                        "type": "opaque"
                    }
                }]
    }

    function test_parseBearer(data) {
        compare(CustomNet.parseBearer(data.value), data.expected)
    }

    function test_hexToBytes_data() {
        return [{
                    "tag": "prefixed and separated",
                    "hex": "0x01, 0xAB",
                    "bytes": [1, 171]
                }, {
                    "tag": "plain",
                    "hex": "14000301ff",
                    "bytes": [20, 0, 3, 1, 255]
                }, {
                    "tag": "upper-case prefix and blanks",
                    "hex": "0X0a 0Xb0",
                    "bytes": [10, 176]
                }, {
                    "tag": "empty",
                    "hex": "",
                    "bytes": []
                }]
    }

    function test_hexToBytes(data) {
        compare(CustomNet.hexToBytes(data.hex), data.bytes)
    }

    function test_hexToBytes_odd_length_throws() {
        let thrown = ""
        try {
            CustomNet.hexToBytes("ABC")
        } catch (e) {
            thrown = e.message
        }
        compare(thrown, "十六进制长度必须为偶数")
    }

    function test_byte_readers() {
        const bytes = [0x12, 0x34, 0x56, 0x78, 0xff, 0xfe, 0xfd, 0xfc]
        compare(CustomNet.u16LE(bytes, 0), 0x3412)
        compare(CustomNet.u16BE(bytes, 0), 0x1234)
        compare(CustomNet.u16BE(bytes, 4), 0xfffe)
        compare(CustomNet.u32LE(bytes, 0), 0x78563412)
        compare(CustomNet.u32BE(bytes, 1), 0x345678ff)
        compare(CustomNet.u32BE(bytes, 4), 0xfffefdfc)
        compare(CustomNet.u32LE(bytes, 4), 0xfcfdfeff)
        verify(CustomNet.isBitSetInByte(0x80, 7))
        verify(!CustomNet.isBitSetInByte(0x80, 6))
        verify(CustomNet.isBitSetInByte(0x01, 0))
        verify(!CustomNet.isBitSetInByte(0xfe, 0))
    }

    name: "CustomNet"

    CloudStandIn {
        id: cloud
    }
}
