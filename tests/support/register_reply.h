#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace calvoro::testing {

// The registrar's answer to a REGISTER the agent sent: its Via, From, Call-ID and CSeq,
// its To with the registrar's tag, its Contact with an expiry of 600 s.
inline QByteArray registerReply(const QString& sentRegister, int code, const QString& reason) {
    QString text = QStringLiteral("SIP/2.0 ") + QString::number(code) + QLatin1Char(' ') + reason +
                   QStringLiteral("\r\n");
    for (const QString& line : sentRegister.split(QStringLiteral("\r\n")))
        if (line.startsWith(QLatin1String("Via:")) || line.startsWith(QLatin1String("From:")) ||
            line.startsWith(QLatin1String("Call-ID:")) || line.startsWith(QLatin1String("CSeq:")))
            text += line + QStringLiteral("\r\n");
        else if (line.startsWith(QLatin1String("To:")))
            text += line + QStringLiteral(";tag=reg1\r\n");
        else if (line.startsWith(QLatin1String("Contact:")))
            text += line + QStringLiteral(";expires=600\r\n");
    text += QStringLiteral("Content-Length: 0\r\n\r\n");
    return text.toUtf8();
}

} // namespace calvoro::testing
