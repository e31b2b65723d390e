#pragma once
// The player's command line: its 20 options, the two special first arguments
// (a desktop-notification activation and a "kestraboxgp:" link) and the text
// of the command line as the start-up log shows it.

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

// One option of the player: its name, and whether it takes a value.
struct PlrCmdLineOption {
    const char* name;
    bool hasValue;
};

// The 20 options in their registration order.
const std::vector<PlrCmdLineOption>& plrCmdLineOptions();

// Adds the 20 options to parser (each with its name as description and, when
// it takes a value, as value name; no defaults).
void plrAddCmdLineOptions(QCommandLineParser& parser);

// The first argument asks for a desktop-notification activation
// ("-notificationActivated", any letter case, possibly followed by more).
bool plrIsNotificationActivation(const QString& firstArg);

// The first argument is a link of the product's URL scheme ("kestraboxgp:",
// any letter case).
bool plrIsLinkArgument(const QString& firstArg);

// The argument list a link stands for: " " (for the program name),
// "--instance" and the link's "instance", and for a link naming "app_pkg" the
// install request "--cmd installApp --package <app_pkg> --store
// com.android.vending". A link whose "app_pkg", "app_name" or "instance" is
// neither a string nor null is abandoned: the error is logged and the list is
// just " ", so no option is set. Text after the scheme that is not a JSON
// object counts as an object without keys.
QStringList plrLinkToArguments(const QString& link);

// The arguments after the program name, each followed by one blank, for the
// start-up log line; the value of "token" (a secret) is shown as "***".
std::string plrArgsForLog(const QStringList& arguments);
