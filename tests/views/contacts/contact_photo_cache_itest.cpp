/*
 * Checks when the photo cache asks the exchange for a photo, and how many loaders it keeps. Asking
 * for an image stands for painting a row: it returns what is there, possibly nothing, and starts
 * the loading in the background. Time comes from the fixture's clock, so the pause after a failure
 * passes without waiting.
 */
#include "views/contacts/contact_photo_cache.h"

#include "support/photo_fixture.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace calvoro {
namespace {

using testing::ExchangeDouble;
using testing::waitUntil;

// The lists' photo cache over the photos' fixture.
class ContactPhotoCacheTest : public testing::PhotoFixture {
protected:
    void SetUp() override {
        PhotoFixture::SetUp();
        signIn();
    }
    // Counts the requests for photos of whatever path, so a test that compares it exactly should
    // use a single path.
    int photoRequests() const { return int(exchange->countOf(kPhotoRoute)); }
};

TEST_F(ContactPhotoCacheTest, AFailedPhotoIsAskedAgainWhenItsRowIsPaintedAfterThePause) {
    // Only the next request fails; the retry is served normally.
    exchange->failNext(kPhotoRoute, ExchangeDouble::Answer::json(500, QByteArray("{}")));
    ContactPhotoCache cache;
    QSignalSpy loaded(&cache, &ContactPhotoCache::photoLoaded);
    const QString path = freshPath();
    EXPECT_TRUE(cache.image(path).isNull());
    ASSERT_TRUE(waitUntil([&] { return photoRequests() == 1; }));
    // Painted again at once: the failure is not asked again before its pause.
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(cache.image(path).isNull());
        // Gives a request started too early the chance to go out, so that it would be counted
        // below.
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(photoRequests(), 1);
    EXPECT_EQ(cache.loaderCount(), 1);
    // After the pause, the row painted again brings the photo.
    ASSERT_TRUE(waitUntil([&] {
        // Each poll moves the clock by a whole pause, yet the count below must stop at two: one
        // failure and one success.
        clock.advance(ContactPhotoCache::kRetryAfterMs);
        return !cache.image(path).isNull();
    })) << photoRequests()
        << " loaders " << cache.loaderCount();
    EXPECT_EQ(photoRequests(), 2);
    ASSERT_FALSE(loaded.isEmpty());
    EXPECT_EQ(loaded.first().first().toString(), path);
    EXPECT_EQ(cache.loaderCount(), 1);
    // Loaded, it is never asked again.
    clock.advance(10 * ContactPhotoCache::kRetryAfterMs);
    cache.image(path);
    QCoreApplication::processEvents();
    EXPECT_EQ(photoRequests(), 2);
}

TEST_F(ContactPhotoCacheTest, KeepsABoundedNumberOfLoaders) {
    ContactPhotoCache cache;
    for (int i = 0; i < ContactPhotoCache::kMaxLoaders + 10; ++i)
        cache.image(freshPath());
    EXPECT_EQ(cache.loaderCount(), ContactPhotoCache::kMaxLoaders);
    // An empty path gives a null image and takes no loader.
    EXPECT_TRUE(cache.image(QString()).isNull());
    EXPECT_EQ(cache.loaderCount(), ContactPhotoCache::kMaxLoaders);
}

} // namespace
} // namespace calvoro
