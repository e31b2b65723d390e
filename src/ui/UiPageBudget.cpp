#include "ui/UiPageBudget.h"

#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <QMetaMethod>
#include <QQuickItem>

int uiPageWindowMs()
{
    static const int ms = [] {
        const QByteArray v = qgetenv("KBO_TEST_PAGE_WINDOW_MS");
        bool ok = false;
        const int n = v.toInt(&ok);
        return ok && n > UI_PAGE_WINDOW_MS ? n : UI_PAGE_WINDOW_MS;
    }();
    return ms;
}

UiPageBudget::UiPageBudget(QObject* parent)
    : QObject(parent)
{
}

void UiPageBudget::setName(const QString& name)
{
    name_ = name;
    emit pNameChanged();
}

std::chrono::steady_clock::time_point UiPageBudget::now() const
{
    return clock_ ? clock_() : std::chrono::steady_clock::now();
}

bool UiPageBudget::Window::roll(std::chrono::steady_clock::time_point at)
{
    if (start && at - *start < std::chrono::milliseconds(uiPageWindowMs()))
        return false;
    start = at;
    count = 0;
    return true;
}

bool UiPageBudget::charge() { return admit(true); }

bool UiPageBudget::admit(bool line)
{
    if (inMessage_)
        return !stopped_; // the message was charged
    logging_ = false;
    if (stopped_)
        return false;
    if (seen_.roll(now())) {
        if (lines_ > UI_PAGE_LOGGED_LINES)
            XLOGI(XLOG_MOD_UI, "{}: {} more lines and calls left out", name_.toStdString(),
                lines_ - UI_PAGE_LOGGED_LINES);
        lines_ = 0;
    }
    if (++seen_.count >= UI_PAGE_FLOOD) {
        stop("lines, calls and events", UI_PAGE_FLOOD);
        return false;
    }
    if (!line)
        return true;
    ++lines_;
    if (lines_ == UI_PAGE_LOGGED_LINES + 1)
        XLOGI(XLOG_MOD_UI, "{}: later lines and calls are left out for up to {} s", name_.toStdString(),
            uiPageWindowMs() / 1000);
    logging_ = lines_ <= UI_PAGE_LOGGED_LINES;
    return true;
}

bool UiPageBudget::beginMessage()
{
    inMessage_ = false;
    inMessage_ = charge();
    return inMessage_;
}

bool UiPageBudget::chargeRequest()
{
    if (stopped_)
        return false;
    requests_.roll(now());
    if (++requests_.count >= UI_PAGE_REQUESTS) {
        stop("requests", UI_PAGE_REQUESTS);
        return false;
    }
    return true;
}

void UiPageBudget::stop(const char* what, int count)
{
    stopped_ = true;
    XLOGW(XLOG_MOD_UI, "{}: {} {} within {} s; the page is stopped", name_.toStdString(), count, what,
        uiPageWindowMs() / 1000);
    emit exceeded();
}

void UiPageBudget::console(const QString& message, int lineNumber, const QString& sourceId)
{
    if (charge() && logging_)
        XLOGI(XLOG_MOD_UI, "{} console: {} ({}:{})", name_.toStdString(), text(message), text(sourceId),
            lineNumber);
}

void UiPageBudget::chargeView(QObject* view)
{
    if (!view)
        return;
    // Once for each view: its connections are made anew.
    disconnect(view, nullptr, this, nullptr);
    const QMetaObject* events = view->metaObject();
    const QMetaObject* base
        = view->inherits("QQuickItem") ? &QQuickItem::staticMetaObject : &QObject::staticMetaObject;
    const QMetaObject* own = metaObject();
    // SLOT names a slot as "1" and its signature.
    const auto slot
        = [own](const char* name) { return own->indexOfSlot(QMetaObject::normalizedSignature(name + 1)); };
    const int event = slot(SLOT(viewEvent()));
    const int console = slot(SLOT(viewConsole(int, QString, int, QString)));
    for (int i = base->methodCount(); i < events->methodCount(); ++i) {
        const QMetaMethod m = events->method(i);
        if (m.methodType() != QMetaMethod::Signal)
            continue;
        // The scroll position and the contents' size come with the engine's
        // drawn frames, at most one of each a frame however the page drives
        // them, and a user scrolling a long page raises them as fast: they
        // are no flood, and a page being read is not stopped for them.
        if (m.name() == "scrollPositionChanged" || m.name() == "contentsSizeChanged")
            continue;
        // The console line's level is the view's enumeration, an int: the
        // connection by index passes it as one.
        const bool line = m.name() == "javaScriptConsoleMessage" && m.parameterCount() == 4
            && m.parameterType(1) == QMetaType::QString && m.parameterType(2) == QMetaType::Int
            && m.parameterType(3) == QMetaType::QString;
        QMetaObject::connect(view, i, this, line ? console : event, Qt::DirectConnection);
    }
}

void UiPageBudget::viewConsole(int, const QString& message, int lineNumber, const QString& sourceId)
{
    console(message, lineNumber, sourceId);
}

void UiPageBudget::restart()
{
    inMessage_ = false;
    seen_ = {};
    lines_ = 0;
    logging_ = false;
    stopped_ = false;
    requests_ = {};
}

std::string UiPageBudget::text(const QString& s)
{
    constexpr auto kShown = static_cast<int>(XLOG_TEXT_LENGTH);
    if (s.size() <= kShown)
        return xlogEscape(s.toStdString());
    // Only what the line shows is converted: a page's text may be megabytes.
    return xlogEscapeCut(s.left(kShown).toStdString()) + xlogCutNote(static_cast<size_t>(s.size()));
}
