// What the commit check of write transactions costs on a cluster node: one terminal runs the
// same small write transaction (a locking read and an update of its own row, as a store's
// guarded write does) with the check and without it, in alternating blocks so that both meet the
// same machine. Nothing conflicts: the difference is the check's own two statements and the
// causality wait.

#include "common/db.h"

#include <QString>

#include <chrono>
#include <cstdio>

using counsel::ConnectionSettings;
using counsel::Db;
using counsel::DbError;

namespace {

constexpr auto kDatabase = "counsel_commitcheck";

double runBlock(Db& db, int transactions)
{
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < transactions; ++i) {
        counsel::runWithRetry(db, [&] {
            Db::Transaction tx(db);
            const int v = db.queryOne(QStringLiteral("select v from mark_bench where id = ? for update"), {1}).at(0).toInt();
            db.exec(QStringLiteral("update mark_bench set v = ? where id = ?"), {v + 1, 1});
            tx.commit();
        });
    }
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count() / transactions;
}

} // namespace

int runCommitCheckBench(ConnectionSettings settings, int transactions)
{
    try {
        ConnectionSettings admin = settings;
        admin.database.clear();
        Db setup;
        setup.open(admin);
        setup.exec(QStringLiteral("drop database if exists %1").arg(QLatin1String(kDatabase)));
        setup.exec(QStringLiteral("create database %1").arg(QLatin1String(kDatabase)));
        setup.exec(QStringLiteral("create table %1.mark_bench (id int primary key, v int not null)").arg(QLatin1String(kDatabase)));
        setup.exec(QStringLiteral("insert into %1.mark_bench values (1, 0)").arg(QLatin1String(kDatabase)));

        settings.database = QLatin1String(kDatabase);
        ConnectionSettings unchecked = settings;
        unchecked.commitCheck = false;
        Db checkedDb;
        Db uncheckedDb;
        checkedDb.open(settings);
        uncheckedDb.open(unchecked);
        if (!checkedDb.onCluster())
            std::printf("note: %s is not a cluster node; both ways run without the check\n",
                        qPrintable(checkedDb.servedBy()));
        constexpr int kBlocks = 10;
        const int perBlock = std::max(1, transactions / kBlocks);
        runBlock(checkedDb, perBlock / 4 + 1);
        runBlock(uncheckedDb, perBlock / 4 + 1);
        double checked = 0;
        double plain = 0;
        for (int b = 0; b < kBlocks; ++b) {
            checked += runBlock(checkedDb, perBlock) / kBlocks;
            plain += runBlock(uncheckedDb, perBlock) / kBlocks;
        }
        std::printf("write transaction on %s, %d each way: %.0f us with the commit check, %.0f us without "
                    "(+%.0f us, %.2fx)\n",
                    qPrintable(checkedDb.servedBy()), perBlock * kBlocks, checked, plain, checked - plain,
                    plain > 0 ? checked / plain : 0.0);
        setup.exec(QStringLiteral("drop database %1").arg(QLatin1String(kDatabase)));
        return 0;
    } catch (const DbError& error) {
        std::fprintf(stderr, "counsel-bench: %s\n", error.what());
        return 1;
    }
}
