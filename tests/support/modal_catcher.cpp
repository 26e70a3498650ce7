#include "modal_catcher.h"

#include <QApplication>
#include <QMessageBox>

ModalCatcher::ModalCatcher()
{
    connect(&timer_, &QTimer::timeout, this, &ModalCatcher::poll);
    timer_.start(5);
}

void ModalCatcher::poll()
{
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible())
        return;
    boxes.append(Box{box->windowTitle(), box->text(), box->textFormat()});
    box->accept();
}

QStringList ModalCatcher::summaries() const
{
    QStringList lines;
    for (const Box& box : boxes)
        lines.append(box.title + QStringLiteral(": ") + box.text);
    return lines;
}
