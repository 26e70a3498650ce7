/*
 * Turns requests into compact JSON lines and the helper's lines back into typed values. Missing or
 * mistyped fields fall back to defaults instead of failing, and the host decides what those mean.
 */
#include "engine/engine_host_protocol.h"

#include <QJsonDocument>
#include <QJsonValue>

QString helper_name()
{
    return QStringLiteral("Pellivant's yt-dlp helper");
}

QString seconds_text(qint64 ms)
{
    // Whole seconds come out without decimals: 60000 gives "60", 2500 gives "2.5".
    return QString::number(double(ms) / 1000.0);
}

QByteArray request_line(const QJsonObject& request)
{
    return QJsonDocument(request).toJson(QJsonDocument::Compact);
}

QByteArray sign_of_life_line(qint64 id)
{
    return request_line({{QStringLiteral("id"), id}, {QStringLiteral("op"), QStringLiteral("ping")}});
}

HelperLine read_helper_line(const QByteArray& line)
{
    const QJsonDocument document = QJsonDocument::fromJson(line);
    if (!document.isObject())
        return {};
    HelperLine read;
    read.message = document.object();
    const QString event = read.message.value(u"event").toString();
    if (event == u"hello") {
        read.kind = HelperLine::Kind::Hello;
        return read;
    }
    read.kind = HelperLine::Kind::Answer;
    // Request ids start at 1, so -1 matches no call and such an answer is dropped.
    read.id = read.message.value(u"id").toInteger(-1);
    read.last = event == u"done";
    return read;
}

QString not_an_answer_text(const QByteArray& line)
{
    return QStringLiteral("%1 wrote a line that is not an answer: %2")
        .arg(helper_name(), QString::fromUtf8(line.left(120)).simplified());
}

HelperHello read_hello(const QJsonObject& message)
{
    HelperHello hello;
    // A missing or non-boolean field counts as not loaded.
    hello.loaded = message.value(u"yt_dlp").toBool();
    if (!hello.loaded) {
        hello.error = message.value(u"error").toString();
        return hello;
    }
    hello.version = message.value(u"version").toString();
    // Left unset unless it is a real boolean, so that "not told" stays distinct from "no".
    if (const QJsonValue js_runtimes = message.value(u"js_runtimes"); js_runtimes.isBool())
        hello.js_runtimes = js_runtimes.toBool();
    return hello;
}
