#pragma once

#include <thread>

namespace quellit::meterserver {

class SessionRegistry;
class Storage;

// Learns of accounts changed by other servers on the same database (or by an administrator)
// and ends the live sessions here whose password is no longer the account's, within a second.
// It sleeps until the database signals a change.
class AccountWatch final {
  public:
    AccountWatch(Storage& storage, SessionRegistry& sessions);
    ~AccountWatch();
    AccountWatch(const AccountWatch&) = delete;
    AccountWatch& operator=(const AccountWatch&) = delete;

  private:
    void run();
    void check();

    Storage& m_storage;
    SessionRegistry& m_sessions;
    int m_stop = -1;
    std::thread m_thread;
};

} // namespace quellit::meterserver
