#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <optional>

// What the host and its helper (pellivant_engine.py, whose opening comment has the whole protocol) say to
// each other: one JSON object per line each way. Each request carries an "id" of the host's choosing;
// the helper's answers carry the id of the request they answer and say in "event" what they are, "done"
// being the last. Before any answer, the helper says "hello" with the yt-dlp it loaded.

// How the host's sentences name the helper, and give a time limit.
QString helper_name();
QString seconds_text(qint64 ms);

// A request, "id" and all, as the line for the helper (without its line end).
QByteArray request_line(const QJsonObject& request);
// The sign of life asked of a silent helper; its main loop answers at once, with "done".
QByteArray sign_of_life_line(qint64 id);

// One line the helper wrote.
struct HelperLine {
    enum class Kind { Hello, Answer, NotAnAnswer };
    Kind kind = Kind::NotAnAnswer;
    QJsonObject message;
    // For an answer: the request it answers (-1 when it names none), and whether it is the last.
    qint64 id = -1;
    bool last = false;
};
HelperLine read_helper_line(const QByteArray& line);
// The sentence for a line that is not an answer, quoting its start.
QString not_an_answer_text(const QByteArray& line);

// The helper's hello.
struct HelperHello {
    // Whether it could load yt-dlp as a library; when not, error says why, and the helper leaves.
    bool loaded = false;
    QString error;
    QString version;
    // Whether that yt-dlp's own parser takes --js-runtimes, when the helper could tell.
    std::optional<bool> js_runtimes;
};
HelperHello read_hello(const QJsonObject& message);
