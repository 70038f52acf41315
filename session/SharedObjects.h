#pragma once

// What every form shares, without the main window's class: the main window owns these objects
// and publishes them for its lifetime; forms reach them here. Before the main window exists and
// after it is gone they are null.

#include "platform/core/DsConnection.h"
#include "platform/core/MemTable.h"
#include "session/ClientState.h"
#include "session/CommandUnit.h"

#include <functional>

namespace quellit {
class LanguageManager;
}

struct SharedObjects {
    quellit::DsConnection* con1 = nullptr;
    quellit::MemTable* fdmtbl1 = nullptr; // scratch table: valid until any form's next query
    quellit::LanguageManager* lm1 = nullptr;
    // Start-up's hidden trend form dies when the login dialog closes.
    std::function<void()> releaseStartupQxForm;
};

const SharedObjects& Shared();
// The main window (and start-up, for its hook) only.
SharedObjects& PublishedShared();

// Every form's creation handler: make [Language] Id the language manager's current index.
void ApplyStoredLanguage();

// What a view shows instead of its data while the server cannot be reached; empty otherwise.
QString UnreachableNotice();
