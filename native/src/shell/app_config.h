// The application and window configuration, fixed at build time.
#pragma once

#include <QSize>
#include <QString>
#include <QStringList>

#include <vector>

namespace vismo {

struct WindowConfig {
    QString label;
    QString startPage;  // path in the asset store
    QString title;
    QSize innerSize;
    QSize minimumInnerSize;
};

struct AppConfig {
    QString productName;
    QString version;
    QString identifier;  // also names the folder where the user's data lives
    bool inspector;      // the web inspector: never in the shipped build
};

// What the page may ask of the shell beyond the program's own commands.
struct PagePermissions {
    QString windowLabel;
    bool windowDrag;
    QStringList externalUrlSchemes;  // the external link opener's URL patterns
};

inline AppConfig appConfig() {
    return {QStringLiteral("Vismo"), QStringLiteral("1.0.9"), QStringLiteral("com.vismo.chat"), false};
}

inline WindowConfig mainWindowConfig() {
    return {QStringLiteral("main"), QStringLiteral("index.html"), QStringLiteral("Vismo - Encrypted Chat"),
            QSize(1050, 1000), QSize(800, 700)};
}

inline PagePermissions mainWindowPermissions() {
    return {QStringLiteral("main"), true,
            {QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("mailto"), QStringLiteral("tel")}};
}

// The scheme, host and (absent) port of the page's own origin.
inline constexpr char kAppScheme[] = "vismo";
inline constexpr char kAppHost[] = "localhost";

}  // namespace vismo
