import QtQml

// Talks to the test run's cloud stand-in (its control routes) with blocking requests.
QtObject {
    id: root

    readonly property string base: testSupport.cloudBase

    function call(method, path, body) {
        const xhr = new XMLHttpRequest()
        xhr.open(method, base + path, false)
        xhr.send(body === undefined ? "" : JSON.stringify(body))
        return xhr.responseText === "" ? null : JSON.parse(xhr.responseText)
    }

    function reset() {
        call("POST", "/__reset")
    }

    // The next requests to `path` get these answers in turn (status, message, body, json, delay, hang).
    function script(path, answers) {
        call("POST", "/__control", {
                 "path": path,
                 "answers": answers
             })
    }

    function requests(path) {
        return call("GET", "/__log").filter(r => r.path === path)
    }
}
