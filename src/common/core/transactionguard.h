#pragma once

#include <functional>

namespace counsel {

// A write transaction is never held open while the client waits on a person (a message box, a
// modal pick list), a pause or the network: every row it locked would hold the other terminals
// up for as long. Each place where the client waits calls this with its name first; when a
// Db::Transaction is open on the calling thread, the handler is told.
void assertNoOpenTransaction(const char* place);

// What is done about a wait inside a transaction. By default a debug build stops there, as an
// assertion does, and a release build logs the place as a critical message and goes on. Tests
// set their own to see it without stopping; an empty handler restores the default. Returns the
// handler it replaces.
using OpenTransactionHandler = std::function<void(const char* place)>;
OpenTransactionHandler setOpenTransactionHandler(OpenTransactionHandler handler);

// The transactions open on the calling thread, which the database layer counts as they begin
// and end. A transaction holds up only the thread that runs it, so the count is the thread's.
int openTransactionsOnThisThread();
void countTransactionOpened();
void countTransactionClosed();

} // namespace counsel
