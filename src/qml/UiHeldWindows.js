.pragma library
// A window made from QML without a parent is the garbage collector's to take
// once no script refers to it, open or not. A window that holds itself here
// from when it is made until it closes stays while it is open.
var held = []

function hold(window) {
    if (held.indexOf(window) < 0)
        held.push(window)
}

function release(window) {
    var i = held.indexOf(window)
    if (i >= 0)
        held.splice(i, 1)
}
