#pragma once
// The contract between C++ and the QML functions it calls.
//
// Each module that calls QML keeps one table per QML object it calls into,
// as an X-macro list of rows
//
//     X(cFunction, "fQmlName", (Type1 name1, Type2 name2), (name1, name2))
//
// cFunction is the one C++ function that calls "fQmlName" (its declaration
// and definition are made from the row by the module); the third column is
// its typed parameters, whose names are those of the QML function; the
// fourth passes them on in that order. No other code spells "fQmlName".
// The rows also make a UiQmlFunction table that the contract test checks
// against the QML object (name and parameter names), so a renamed or
// changed QML function fails a test instead of logging at run time.
//
// The names a module looks up with findChild or as a settings page are
// listed the same way, as UiQmlName rows, and checked alike.

#include <QObject>
#include <QVariantList>

#include <span>
#include <string>
#include <vector>

// One QML function that C++ calls.
struct UiQmlFunction {
    const char* name; // "fToggleEcoMode"
    const char* params; // the C++ parameters as written: "(bool on)"
    const char* args; // what the C++ function passes on: "(on)"
};

// The functions C++ calls on one QML object.
struct UiQmlTable {
    const char* object; // what it is, for messages: "player main window"
    const char* file; // the QML file that makes it: "qrc:/plr.qml"
    const char* objectName; // a child of that file's root with this name; null for the root
    std::span<const UiQmlFunction> functions;
};

// An object name that C++ looks up, and the QML file that must have it
// (as its root's or a child's objectName).
struct UiQmlName {
    const char* name;
    const char* file;
};

// The parts of a row.
#define UI_QML_UNPAREN(...) __VA_ARGS__
// "(bool on)" as "bool on," and "()" as nothing: the parameters followed by
// more of the module's own.
#define UI_QML_PARAMS_THEN(...) __VA_ARGS__ __VA_OPT__(, )
// "(bool on)" as ", bool on" and "()" as nothing: the parameters after the
// module's own.
#define UI_QML_THEN_PARAMS(...) __VA_OPT__(, ) __VA_ARGS__
// A row as a UiQmlFunction, for the table the test reads.
#define UI_QML_ROW(fn, name, params, args) ::UiQmlFunction { name, #params, #args },

// The names in a parameter list as written ("(bool on, const QString& text)"
// gives {"on", "text"}).
std::vector<std::string> uiQmlParamNames(const char* params);

// What is wrong with object against table: each function missing on it, or
// taking other parameters (number or names) than the row says, or a row
// whose C++ function passes on other names than it takes. Empty when all
// agree.
std::vector<std::string> uiQmlContractProblems(const QObject* object, const UiQmlTable& table);

// Calls the QML function of object by name with up to ten arguments (as
// variants, which is how QML functions take them), with Qt's connection
// type; ret (if given) gets the return value. False when the object is
// null, has no such function of that many arguments or there are more
// than ten.
bool uiQmlInvoke(QObject* object, const char* function, const QVariantList& args,
    Qt::ConnectionType type = Qt::AutoConnection, QVariant* ret = nullptr);
