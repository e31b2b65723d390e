#include "plr/process/PlrCmdLine.h"

#include "xpl/Xjson.h"
#include "xpl/Xlog.h"

#include <QUrl>

#include <boost/json.hpp>

namespace {

constexpr char kLinkScheme[] = "kestraboxgp:";
// The link's JSON starts this many characters after the scheme.
constexpr int kLinkSkippedChars = 7;

const std::vector<PlrCmdLineOption> kOptions = {
    { "cmd", true },
    { "filepath", true },
    { "hidden", false },
    { "instance", true },
    { "package", true },
    { "query", true },
    { "store", true },
    { "extras", true },
    { "url", true },
    { "warmup", false },
    { "appname", true },
    { "launchedFromDct", false },
    { "uid", true },
    { "token", true },
    { "source", true },
    { "csid", true },
    { "bridge", false },
    { "attemptId", true },
    { "debugPort", true },
    { "restarted", false },
};

// Options whose values never reach a log line.
bool isSecretOption(const QString& name) { return name == QLatin1String("token"); }

// The option name an argument spells ("--token", "-token", "--token=x"), or
// an empty text for an argument that is no option.
QString optionName(const QString& arg, bool* hasInlineValue)
{
    *hasInlineValue = false;
    if (!arg.startsWith(QLatin1Char('-')))
        return {};
    QString name = arg.mid(arg.startsWith(QLatin1String("--")) ? 2 : 1);
    const int eq = name.indexOf(QLatin1Char('='));
    if (eq >= 0) {
        *hasInlineValue = true;
        name.truncate(eq);
    }
    return name;
}

// Reads a text field of the link: true with the text for a string, the empty
// text for a missing or null value; false (logged) for any other type.
bool readLinkText(const boost::json::object& root, const char* key, QString* out)
{
    std::string text;
    if (!xjsonReadString(
            root, key, text, XjsonWhere { XLOG_MOD_PLR, "main", __LINE__, __FILE__ }, XjsonNeed::Optional))
        return false;
    *out = QString::fromStdString(text);
    return true;
}

} // namespace

const std::vector<PlrCmdLineOption>& plrCmdLineOptions() { return kOptions; }

void plrAddCmdLineOptions(QCommandLineParser& parser)
{
    for (const PlrCmdLineOption& o : kOptions) {
        const QString name = QString::fromLatin1(o.name);
        parser.addOption(QCommandLineOption(name, name, o.hasValue ? name : QString()));
    }
}

bool plrIsNotificationActivation(const QString& firstArg)
{
    return firstArg.startsWith(QLatin1String("-notificationActivated"), Qt::CaseInsensitive);
}

bool plrIsLinkArgument(const QString& firstArg)
{
    return firstArg.startsWith(QLatin1String(kLinkScheme), Qt::CaseInsensitive);
}

QStringList plrLinkToArguments(const QString& link)
{
    const QString decoded = QUrl::fromPercentEncoding(link.toUtf8());
    const QString rest = decoded.mid(static_cast<int>(sizeof(kLinkScheme) - 1) + kLinkSkippedChars);

    // Anything but an object reads as an object without keys.
    boost::json::object root;
    boost::system::error_code ec;
    if (boost::json::value doc = xjsonParse(rest.toStdString(), ec); !ec && doc.is_object())
        root = std::move(doc.get_object());

    QString package;
    QString appName;
    QString instance;
    if (!readLinkText(root, "app_pkg", &package) || !readLinkText(root, "app_name", &appName)
        || !readLinkText(root, "instance", &instance)) {
        XLOGE(XLOG_MOD_PLR, "Some error in parsing json");
        return { QStringLiteral(" ") };
    }

    QStringList args { QStringLiteral(" "), QStringLiteral("--instance"), instance };
    if (!package.isEmpty()) {
        args << QStringLiteral("--cmd") << QStringLiteral("installApp") << QStringLiteral("--package")
             << package << QStringLiteral("--store") << QStringLiteral("com.android.vending");
    }
    return args;
}

std::string plrArgsForLog(const QStringList& arguments)
{
    std::string text;
    bool maskNext = false;
    for (int i = 1; i < arguments.size(); i++) {
        const QString& arg = arguments[i];
        bool inlineValue = false;
        const QString name = optionName(arg, &inlineValue);
        if (maskNext) {
            text += "***";
            maskNext = false;
        } else if (!name.isEmpty() && isSecretOption(name)) {
            text += inlineValue ? arg.left(arg.indexOf(QLatin1Char('=')) + 1).toStdString() + "***"
                                : arg.toStdString();
            maskNext = !inlineValue;
        } else {
            text += arg.toStdString();
        }
        text += ' ';
    }
    return text;
}
