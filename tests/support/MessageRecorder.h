#pragma once

#include "platform/widgets/MessageSeam.h"

#include <QList>

#include <deque>

// Records every message box for the life of the object and answers them without showing any.
class MessageRecorder final {
  public:
    MessageRecorder();
    ~MessageRecorder();

    const QList<quellit::ShownMessage>& messages() const { return m_messages; }
    QStringList texts() const;
    void clear() { m_messages.clear(); }
    // Answers of the next message boxes, in order; after them the first button is chosen.
    void queueAnswer(QMessageBox::StandardButton answer) { m_answers.push_back(answer); }

  private:
    QList<quellit::ShownMessage> m_messages;
    std::deque<QMessageBox::StandardButton> m_answers;
    quellit::MessageSeam::Handler m_previous;
};
