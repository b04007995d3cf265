// Base of the tray suites: one private session bus for the whole process
// (the bus is fixed at its first use), and calls to this process's tray
// item through gdbus.
#pragma once

#include "BusPeer.h"
#include "PrivateBus.h"
#include "Prerequisite.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <memory>

namespace tavrine::test {

class SessionBusTest : public testing::Test {
protected:
    static inline std::unique_ptr<PrivateBus> bus;
    static void SetUpTestSuite() { bus = std::make_unique<PrivateBus>(PrivateBus::Kind::Session); }
    static void TearDownTestSuite() { bus.reset(); }
    void SetUp() override
    {
        TAVRINE_REQUIRE(bus->missing().empty(), bus->missing());
        ASSERT_TRUE(bus->running());
    }

    // Calls a method of the item this process puts on the bus; gdbus's
    // exit code.
    static int callItem(const QString &method, const QStringList &args)
    {
        return gdbus(QStringList {"call", "--session", "--dest",
                                  QStringLiteral("org.kde.StatusNotifierItem-%1-1").arg(QCoreApplication::applicationPid()),
                                  "--object-path", "/StatusNotifierItem", "--method",
                                  "org.kde.StatusNotifierItem." + method}
                     + args)
            .exitCode;
    }
};

} // namespace tavrine::test
