#pragma once
#include <QDateTime>
#include <QString>

namespace kestu {

// A note or question typed in the question window. Never stored.
struct SessionMessage {
    enum class MessageAction { addContext, askQuestion };

    QString content; // exactly as typed, not trimmed
    MessageAction action;
    QDateTime timestamp;

    SessionMessage(QString content, MessageAction action, QDateTime timestamp)
        : content(std::move(content))
        , action(action)
        , timestamp(std::move(timestamp))
    {
    }

    static QString id(MessageAction action)
    {
        return action == MessageAction::addContext ? QStringLiteral("addContext") : QStringLiteral("askQuestion");
    }

    // The text shown on the action's choice in the question window.
    static QString label(MessageAction action)
    {
        return action == MessageAction::addContext ? QStringLiteral("Add to session context")
                                                   : QStringLiteral("Ask question (AI answer + remember)");
    }
};

} // namespace kestu
