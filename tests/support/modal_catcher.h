#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

// Answers the modal message boxes a test provokes: each box is recorded and closed with its default
// button as soon as it opens, so that the code under test carries on.
class ModalCatcher : public QObject {
    Q_OBJECT
public:
    struct Box {
        QString title;
        QString text;
        Qt::TextFormat format;
    };

    ModalCatcher();
    QList<Box> boxes;
    // "title: text" of each box, for compact comparisons.
    QStringList summaries() const;

private:
    void poll();
    QTimer timer_;
};
