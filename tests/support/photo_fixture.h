#pragma once

#include "support/fake_clock.h"
#include "support/rest_fixture.h"
#include "views/kit/custom_cached_image.h"
#include "views/kit/kit_theme.h"
#include "views/shell/shell_factory.h"

#include <QCoreApplication>
#include <QTemporaryDir>

namespace calvoro::testing {

// Photos from the exchange's double over real HTTPS, through the images' own manager
// and a disk cache of the suite's own; the kit's timers (the images' retries) on the
// test's clock.
class PhotoFixture : public RestFixture {
protected:
    static inline const QString kPhotoRoute = QStringLiteral("/contact/getContactPhoto/");

    static void SetUpTestSuite() {
        RestFixture::SetUpTestSuite();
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
        setKitTimers(&clock);
    }
    void TearDown() override {
        setKitTimers(nullptr);
        RestFixture::TearDown();
    }

    // A path no other test has asked for, so the cache starts empty for it.
    static QString freshPath() {
        static int serial = 0;
        return kPhotoRoute +
               QStringLiteral("photo-%1-%2").arg(QCoreApplication::applicationPid()).arg(++serial);
    }

    static inline QTemporaryDir* cacheDir = nullptr;
    sip::testing::FakeClock clock;
};

} // namespace calvoro::testing
