#include "camera/camera_http.h"
#include "camera/page_loader.h"

#include "camera_sim.h"

#include "qt_print.h"
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using camsim::CameraSim;
using camsim::Fault;

namespace {

class PageLoaderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sim.start()); }
    QString url(const char *path) const { return sim.baseUrl() + QLatin1String(path); }

    CameraSim sim;
    PageLoader loader;
    QSignalSpy spy{&loader, &PageLoader::documentComplete};
};

} // namespace

TEST_F(PageLoaderTest, BlankPageCompletesLaterWithEmptyText)
{
    loader.load(QStringLiteral("about:blank"));
    EXPECT_EQ(spy.count(), 0); // never inside load()
    EXPECT_TRUE(loader.isLoading());
    ASSERT_TRUE(spy.wait(2000));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toString(), QStringLiteral("about:blank"));
    EXPECT_EQ(spy.at(0).at(1).toString(), QString());
    EXPECT_FALSE(loader.isLoading());
}

TEST_F(PageLoaderTest, PageTextWithoutMarkup)
{
    sim.setStaticReply(QStringLiteral("/page.html"),
                       "<html><head><title>Cam</title><script>var a = '<b>';</script></head>\r\n"
                       "<body><p>Rec &amp; Live</p>1,2,<b>x</b>,<br>done</body></html>",
                       "text/html; charset=utf-8");
    loader.load(url("/page.html"));
    ASSERT_TRUE(spy.wait(5000));
    EXPECT_EQ(spy.at(0).at(1).toString(), QStringLiteral("Cam\n\nRec & Live\n1,2,x,\ndone"));
}

TEST_F(PageLoaderTest, RequestsReachTheCamera)
{
    loader.load(recordingSwitchUrl(sim.baseUrl(), true));
    ASSERT_TRUE(spy.wait(5000));
    loader.load(recordingSwitchUrl(sim.baseUrl(), false));
    ASSERT_TRUE(spy.wait(5000));
    EXPECT_EQ(sim.recCommands(), (std::vector<int>{1, 0}));
    const auto log = sim.requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].method, QStringLiteral("GET"));
    EXPECT_EQ(log[0].target, QStringLiteral("/cgi/live_s_hide2.cgi?rec=1"));
    EXPECT_EQ(log[1].target, QStringLiteral("/cgi/live_s_hide2.cgi?rec=0"));
}

TEST_F(PageLoaderTest, FailedLoadsStillComplete)
{
    const struct {
        const char *name;
        Fault fault;
        QString text;
    } cases[] = {
        {"refused", Fault::Refuse, QString()},
        {"404 page", Fault::NotFound, QStringLiteral("404 Not Found\n\n\nNot Found")},
        {"500 page", Fault::ServerError,
         QStringLiteral("500 Internal Server Error\n\n\nInternal Server Error")},
        {"no answer", Fault::Hang, QString()},
    };
    loader.setTransferTimeout(300);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        spy.clear();
        sim.setFault(c.fault);
        loader.load(url("/cgi/srch.cgi?srch_type=0"));
        ASSERT_TRUE(spy.wait(5000));
        EXPECT_EQ(spy.count(), 1);
        EXPECT_EQ(spy.at(0).at(1).toString(), c.text);
        sim.clearFaults();
    }
}

TEST_F(PageLoaderTest, NewLoadReplacesTheRunningOne)
{
    sim.setFault(Fault::Hang, QStringLiteral("/hang"));
    const QString second = recordingSwitchUrl(sim.baseUrl(), true);
    const QString firsts[] = {url("/hang"), recordingSwitchUrl(sim.baseUrl(), false),
                              QStringLiteral("about:blank")};
    for (const QString &first : firsts) {
        SCOPED_TRACE(first.toStdString());
        spy.clear();
        loader.load(first);
        if (first.endsWith(QLatin1String("/hang")))
            QTRY_VERIFY_WITH_TIMEOUT(!sim.requests().empty(), 2000); // under way on the wire
        loader.load(second);
        EXPECT_EQ(spy.count(), 0);
        ASSERT_TRUE(spy.wait(5000));
        QTest::qWait(100); // nothing more arrives
        ASSERT_EQ(spy.count(), 1);
        EXPECT_EQ(spy.at(0).at(0).toString(), second);
        sim.clearRequests();
    }
}

TEST_F(PageLoaderTest, LoadFromTheCompletionHandler)
{
    // The search handler starts the next search from inside the completion.
    QStringList done;
    QObject::connect(&loader, &PageLoader::documentComplete, &loader,
                     [&](const QString &u, const QString &) {
                         done << u;
                         if (done.size() == 1)
                             loader.load(url("/cgi/live_s_hide2.cgi?rec=0"));
                     });
    loader.load(url("/cgi/live_s_hide2.cgi?rec=1"));
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 2, 5000);
    EXPECT_EQ(done.at(1), url("/cgi/live_s_hide2.cgi?rec=0"));
    EXPECT_EQ(sim.recCommands(), (std::vector<int>{1, 0}));
}

TEST(PageLoaderLifetime, DestroyedWhileLoading)
{
    CameraSim sim;
    ASSERT_TRUE(sim.start());
    sim.setFault(Fault::Hang);
    {
        PageLoader loader;
        loader.load(sim.baseUrl() + QStringLiteral("/Images/full.jpg"));
        QTRY_VERIFY_WITH_TIMEOUT(!sim.requests().empty(), 2000);
    }
    QTest::qWait(10); // deferred deletions run without touching the loader
}
