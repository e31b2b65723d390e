/*
 * Checks the hand-written tables of QML functions against live QML objects, and calls such
 * functions by name. The checker turns each row's two parameter texts into lists of bare names and
 * compares them with each other, then with the names the object's meta-object reports. Findings
 * are gathered as readable lines, so one run shows the problems of the whole table. The invoker
 * shares the method lookup but compares only the argument count, not names.
 */
#include "ui/UiQmlContract.h"

#include <QMetaMethod>
#include <QMetaObject>

#include <cctype>

namespace {

std::string trimmed(std::string s)
{
    // The cast matters: isspace is undefined for a negative char, which a non-ASCII byte can be.
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.pop_back();
    size_t start = 0;
    while (start < s.size() && std::isspace(static_cast<unsigned char>(s[start])))
        ++start;
    return s.substr(start);
}

std::string join(const std::vector<std::string>& names)
{
    std::string out = "(";
    for (size_t i = 0; i < names.size(); ++i)
        out += (i ? ", " : "") + names[i];
    return out + ")";
}

// The method of that name, the most derived one (a QML type's own function
// hides its base type's of the same name); invalid when there is none.
QMetaMethod findMethod(const QMetaObject* meta, const char* name)
{
    // Qt numbers inherited methods before a type's own, so counting down meets the most derived
    // one first.
    for (int i = meta->methodCount() - 1; i >= 0; --i) {
        const QMetaMethod m = meta->method(i);
        if (m.name() == name)
            return m;
    }
    return {};
}

} // namespace

std::vector<std::string> uiQmlParamNames(const char* params)
{
    std::string text = params ? params : "";
    text = trimmed(text);
    if (text.size() >= 2 && text.front() == '(' && text.back() == ')')
        text = text.substr(1, text.size() - 2);
    std::vector<std::string> names;
    // "()" must give no names; going on would let the final finish() add one empty name.
    if (trimmed(text).empty())
        return names;
    // Split at the commas outside <> and (): a type may hold either.
    int depth = 0;
    std::string part;
    auto finish = [&] {
        // The name is the last identifier of "const QString& text".
        const std::string p = trimmed(part);
        size_t end = p.size();
        size_t start = end;
        // Walks back from the end: "const QString& text" stops at the space and leaves "text"; a
        // bare "on" is kept whole.
        while (start > 0 && (std::isalnum(static_cast<unsigned char>(p[start - 1])) || p[start - 1] == '_'))
            --start;
        names.push_back(p.substr(start, end - start));
        part.clear();
    };
    for (char c : text) {
        // In "QMap<int, QString> m, bool on" the first comma is at depth 1 and stays in its part,
        // so the names are "m" and "on".
        if (c == '<' || c == '(')
            ++depth;
        else if (c == '>' || c == ')')
            --depth;
        if (c == ',' && depth == 0)
            finish();
        else
            part += c;
    }
    // No comma follows the last parameter, so it is still pending here.
    finish();
    return names;
}

std::vector<std::string> uiQmlContractProblems(const QObject* object, const UiQmlTable& table)
{
    std::vector<std::string> problems;
    const std::string where = std::string(table.object) + " (" + table.file
        + (table.objectName ? std::string(" child \"") + table.objectName + "\"" : std::string()) + ")";
    if (!object) {
        problems.push_back(where + ": not made");
        return problems;
    }
    for (const UiQmlFunction& f : table.functions) {
        const std::vector<std::string> params = uiQmlParamNames(f.params);
        const std::vector<std::string> args = uiQmlParamNames(f.args);
        if (params != args)
            problems.push_back(
                where + ": the caller of " + f.name + " takes " + join(params) + " but passes " + join(args));
        const QMetaMethod m = findMethod(object->metaObject(), f.name);
        if (!m.isValid()) {
            problems.push_back(where + ": no function " + f.name + join(params));
            continue;
        }
        std::vector<std::string> qml;
        for (const QByteArray& n : m.parameterNames())
            qml.push_back(n.toStdString());
        // The vectors compare by length and order too, so swapped names are reported.
        if (qml != params)
            problems.push_back(where + ": " + f.name + " takes " + join(qml) + " in QML but " + join(params)
                + " in the table");
    }
    return problems;
}

bool uiQmlInvoke(
    QObject* object, const char* function, const QVariantList& args, Qt::ConnectionType type, QVariant* ret)
{
    if (!object || args.size() > 10)
        return false;
    // Slots left default-constructed have no type name, which ends the argument list for invoke.
    // The filled ones point into args, not at copies.
    QGenericArgument a[10];
    for (int i = 0; i < args.size(); ++i)
        a[i] = Q_ARG(QVariant, args[i]);
    // The argument count picks the function: a QML function of another
    // count is not there for this call.
    const QMetaMethod m = findMethod(object->metaObject(), function);
    if (!m.isValid() || m.parameterCount() != args.size())
        return false;
    // Qt refuses a return value on a queued call, so ret needs a direct or blocking one.
    if (ret)
        return m.invoke(object, type, Q_RETURN_ARG(QVariant, *ret), a[0], a[1], a[2], a[3], a[4], a[5], a[6],
            a[7], a[8], a[9]);
    return m.invoke(object, type, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9]);
}
