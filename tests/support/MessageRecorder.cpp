/*
 * Installs a recording handler in the message seam for the object's lifetime and restores the
 * previous handler on destruction.
 */
#include "tests/support/MessageRecorder.h"

MessageRecorder::MessageRecorder() {
    m_previous = quellit::MessageSeam::setHandler([this](const quellit::ShownMessage& m) {
        m_messages.push_back(m);
        if (!m_answers.empty()) {
            const auto answer = m_answers.front();
            m_answers.pop_front();
            return answer;
        }
        // With no queued answer, the lowest set button flag wins, and a box without any buttons
        // gets Ok.
        for (int b = QMessageBox::FirstButton; b <= QMessageBox::LastButton; b <<= 1) {
            if (m.buttons.testFlag(QMessageBox::StandardButton(b)))
                return QMessageBox::StandardButton(b);
        }
        return QMessageBox::Ok;
    });
}

MessageRecorder::~MessageRecorder() {
    quellit::MessageSeam::setHandler(std::move(m_previous));
}

QStringList MessageRecorder::texts() const {
    QStringList out;
    for (const auto& m : m_messages)
        out << m.text;
    return out;
}
