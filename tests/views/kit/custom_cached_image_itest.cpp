/*
 * Runs the image widget against a double of the exchange and judges it by its status, its pixels
 * and the requests the double has counted. A typical test signs in, shows an image for a path not
 * used before, and waits for the status to leave loading. Network replies are waited for with
 * waitUntil, while retry delays pass only when a test advances the fake clock, so both have to be
 * driven in turn. The cache directory is shared by a whole suite; the clock belongs to a single
 * test.
 */
#include "views/kit/custom_cached_image.h"

#include "base/log.h"
#include "support/fake_clock.h"
#include "support/rest_fixture.h"
#include "support/screenshot.h"
#include "views/kit/kit_theme.h"
#include "views/shell/shell_factory.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace calvoro {
namespace {

using testing::ExchangeDouble;
using testing::waitUntil;

const QString kRoute = QStringLiteral("/contact/getContactPhoto/");

// Photos from the exchange's double over real HTTPS, through the images' own
// manager and disk cache; retries on the test's clock.
class CustomCachedImageTest : public testing::RestFixture {
protected:
    static void SetUpTestSuite() {
        RestFixture::SetUpTestSuite();
        // Set up once per suite, so files cached by one test are still there for the next;
        // freshPath() keeps tests from meeting each other's entries.
        cacheDir = new QTemporaryDir();
        CustomCachedImage::setCacheDirectory(cacheDir->path());
        picturesFromTheRegistry();
    }
    static void TearDownTestSuite() {
        CustomCachedImage::setSources({});
        delete cacheDir;
        RestFixture::TearDownTestSuite();
    }
    void SetUp() override {
        RestFixture::SetUp();
        testing::prepareScreenshots();
        applyApplicationTheme(*qApp);
        setKitTimers(&clock);
    }
    void TearDown() override {
        // The kit holds a pointer to this fixture's clock, so it is detached before the fixture is
        // destroyed. Images are locals of the test bodies and are already gone by now.
        setKitTimers(nullptr);
        RestFixture::TearDown();
    }

    // A path no other test has asked for, so the cache starts empty for it.
    static QString freshPath() {
        // The counter separates paths within a process and the process id separates processes: in
        // process 4242 the first two paths end in photo-4242-1 and photo-4242-2.
        static int serial = 0;
        return kRoute + QStringLiteral("photo-%1-%2").arg(QCoreApplication::applicationPid()).arg(++serial);
    }

    std::unique_ptr<CustomCachedImage> makeImage(const QString& path) {
        auto image = std::make_unique<CustomCachedImage>(
            CustomCachedImage::Options{.path = path,
                                       .width = 120,
                                       .height = 80,
                                       .iconWidth = 32,
                                       .iconHeight = 32,
                                       .backgroundColor = QColor(0xFFDFE6E9),
                                       .borderRadius = 12,
                                       .withBackground = true});
        image->show();
        return image;
    }

    // A failed image counts as settled too, so callers check the status afterwards. False means it
    // was still loading when the wait ran out.
    bool settled(const CustomCachedImage& image) {
        return waitUntil([&] { return image.status() != CustomCachedImage::Status::loading; }, 20000);
    }

    static inline QTemporaryDir* cacheDir = nullptr;
    sip::testing::FakeClock clock;
};

TEST_F(CustomCachedImageTest, SendsOnlyTheBearerAndDrawsTheImageFitted) {
    signIn();
    auto image = makeImage(freshPath());
    ASSERT_TRUE(settled(*image));
    ASSERT_EQ(image->status(), CustomCachedImage::Status::loaded);
    // Has to be an ASSERT: front() below needs at least one request.
    ASSERT_EQ(exchange->countOf(kRoute), 1);
    const auto request = exchange->requestsTo(kRoute).front();
    const QList<QPair<QByteArray, QByteArray>> expected{
        {"authorization", "Bearer " + session->token()->token.toUtf8()}};
    // Compares the whole list, so an extra header fails the test just as a missing one does.
    EXPECT_EQ(testing::ownHeaders(request), expected);
    EXPECT_FALSE(request.hasHeader("AppToken"));
    EXPECT_TRUE(testing::matchesBaseline(testing::grabWidget(*image), QStringLiteral("cached_image_loaded")));
}

TEST_F(CustomCachedImageTest, ASecondElementOfThePathIsServedFromTheCacheAndANewPathIsFollowed) {
    signIn();
    const QString path = freshPath();
    auto first = makeImage(path);
    ASSERT_TRUE(settled(*first));
    ASSERT_EQ(first->status(), CustomCachedImage::Status::loaded);
    auto second = makeImage(path);
    ASSERT_TRUE(settled(*second));
    EXPECT_EQ(second->status(), CustomCachedImage::Status::loaded);
    EXPECT_TRUE(second->servedFromCache());
    // Still the first image's request: the second added none.
    EXPECT_EQ(exchange->countOf(kRoute), 1);

    const QString other = freshPath();
    second->setPath(other);
    ASSERT_TRUE(settled(*second));
    EXPECT_EQ(second->currentPath(), other);
    EXPECT_EQ(second->status(), CustomCachedImage::Status::loaded);
    // Shows that the new path really went out, since the status was already loaded before
    // setPath().
    ASSERT_EQ(exchange->countOf(kRoute), 2);
    EXPECT_TRUE(exchange->requestsTo(kRoute).back().path.endsWith(other));
}

// A call tile of a caller without a photo: the placeholder at once, and nothing asked of
// the exchange (an empty path once sent a GET of the API's root with the bearer).
TEST_F(CustomCachedImageTest, WithoutAPathItShowsThePlaceholderAndAsksNothing) {
    signIn();
    // Counts requests to every route, because one sent for an empty path would not fall under
    // kRoute.
    const std::size_t before = exchange->requests().size();
    auto empty = makeImage(QString());
    // Checked without waiting: the status must be failed by the time makeImage() returns.
    EXPECT_EQ(empty->status(), CustomCachedImage::Status::failed);
    clock.advance(60000);
    // A real photo afterwards is the only request.
    const QString path = freshPath();
    empty->setPath(path);
    ASSERT_TRUE(settled(*empty));
    EXPECT_EQ(empty->status(), CustomCachedImage::Status::loaded);
    ASSERT_EQ(exchange->requests().size(), before + 1);
    EXPECT_TRUE(exchange->requests().back().path.endsWith(path));
}

// The parameter is the HTTP status the exchange answers with.
class CustomCachedImageRefusal : public CustomCachedImageTest, public ::testing::WithParamInterface<int> {};

TEST_P(CustomCachedImageRefusal, ShowsTheUserIconAndIsNotAskedAgainUntilTheTokenChanges) {
    signIn();
    LogCapture log;
    const QString oldToken = session->token()->token;
    // Only one answer is refused, so the request made after the token refresh can succeed.
    exchange->failNext(kRoute, ExchangeDouble::Answer::json(GetParam(), QByteArray("{}")), 1);
    auto image = makeImage(freshPath());
    ASSERT_TRUE(settled(*image));
    EXPECT_EQ(image->status(), CustomCachedImage::Status::failed);
    if (GetParam() == 401) {
        EXPECT_TRUE(
            testing::matchesBaseline(testing::grabWidget(*image), QStringLiteral("cached_image_failed")));
    }
    // Two minutes on the fake clock would fire a pending retry, and processing events lets its
    // request start.
    clock.advance(120000);
    QCoreApplication::processEvents();
    EXPECT_EQ(exchange->countOf(kRoute), 1);

    // A new token (the client's refresh): asked once more, and now it loads.
    run(ApiCallerBase::refreshToken());
    const QString newToken = session->token()->token;
    ASSERT_NE(newToken, oldToken);
    // The exchange counts a request before the image has handled the reply, so count and status
    // are waited for separately.
    ASSERT_TRUE(waitUntil([&] { return exchange->countOf(kRoute) == 2; }));
    ASSERT_TRUE(waitUntil([&] { return image->status() == CustomCachedImage::Status::loaded; }));
    EXPECT_EQ(exchange->requestsTo(kRoute).back().header("Authorization"), "Bearer " + newToken.toUtf8());
    // Neither token nor header reached the log.
    EXPECT_FALSE(log.contains(oldToken));
    EXPECT_FALSE(log.contains(newToken));
    EXPECT_FALSE(log.contains(QStringLiteral("Bearer")));
    // Proves that the capture did receive the image's message; otherwise the three checks above
    // would pass on an empty log.
    EXPECT_TRUE(log.contains(QStringLiteral("not loaded")));
}

INSTANTIATE_TEST_SUITE_P(Statuses, CustomCachedImageRefusal, ::testing::Values(401, 404));

TEST_F(CustomCachedImageTest, AServerErrorIsTriedAgainABoundedNumberOfTimes) {
    signIn();
    // The number of failures must exceed 1 + kMaxRetries, or a late retry would load the image.
    exchange->failNext(kRoute, ExchangeDouble::Answer::json(500, QByteArray("{}")), 100);
    auto image = makeImage(freshPath());
    ASSERT_TRUE(settled(*image));
    EXPECT_EQ(image->status(), CustomCachedImage::Status::failed);
    int delay = CustomCachedImage::kFirstRetryMs;
    for (int retry = 1; retry <= CustomCachedImage::kMaxRetries; ++retry) {
        // Stops one millisecond short of the delay, then steps over it, which pins the retry to
        // its exact time. Before retry 3 the count is 3 (the first request and two retries), and
        // after it 4.
        clock.advance(delay - 1);
        QCoreApplication::processEvents();
        EXPECT_EQ(exchange->countOf(kRoute), retry) << "retry " << retry << " came early";
        clock.advance(1);
        ASSERT_TRUE(waitUntil([&] { return exchange->countOf(kRoute) == retry + 1; })) << "retry " << retry;
        ASSERT_TRUE(waitUntil([&] { return image->status() == CustomCachedImage::Status::failed; }));
        // Each wait is twice the last: for a first delay d they are d, 2d, 4d and so on.
        delay *= 2;
    }
    // An hour more brings no further request once the retries are used up.
    clock.advance(3600000);
    QCoreApplication::processEvents();
    EXPECT_EQ(exchange->countOf(kRoute), 1 + CustomCachedImage::kMaxRetries);
}

} // namespace
} // namespace calvoro
