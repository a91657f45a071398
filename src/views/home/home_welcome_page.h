#pragma once

#include "views/home/home_welcome_view_state.h"
#include "views/kit/overlay.h"
#include "views/shell/screen_page.h"

class QStackedWidget;

namespace calvoro {

class CallHistoryPage;
class ConcurrentCallDialog;
class ContactsView;
class HomeCallView;
class HomeSideRail;
class PhoneAppbar;
class PhoneTabView;
class PhoneVoicemailHistory;

// Builds the Account page (the profile with its logout) for home; none: an empty page.
using ProfilePageFactory = std::function<QWidget*(HomeWelcomeViewState& state, QWidget* parent)>;

// The signed-in home under the title bar: the side rail, the search bar over the
// pages (only the program turns them) and the call view over the pages. It owns its
// state and follows it; a back request on home is refused.
class HomeWelcomePage final : public ScreenPage {
    Q_OBJECT
public:
    HomeWelcomePage(HomeServices services, ProfilePageFactory profilePage, QWidget* parent = nullptr);
    ~HomeWelcomePage() override;

    HomeWelcomeViewState& state() const { return *_state; }
    HomeSideRail* rail() const { return _rail; }
    PhoneAppbar* searchBar() const { return _searchBar; }
    QStackedWidget* pages() const { return _pages; }
    HomeCallView* callView() const { return _callView; }
    PhoneTabView* phonePage() const { return _phonePage; }
    CallHistoryPage* recentPage() const { return _recentPage; }
    PhoneVoicemailHistory* voicemailPage() const { return _voicemailPage; }
    ContactsView* contactsPage() const { return _contactsPage; }
    QWidget* accountPage() const { return _accountPage; }
    // The open permission dialog (tests).
    const OverlayHandle& dialog() const { return _dialog; }

private:
    void _buildPages(const ProfilePageFactory& profilePage);
    void _showPage(int index);
    // The dial pad's number field takes the keys whenever its page is shown.
    void _focusDialPad();
    void _showDialog(const QString& title, const QString& text, const QString& button);

    HomeWelcomeViewState* _state = nullptr;
    HomeSideRail* _rail = nullptr;
    PhoneAppbar* _searchBar = nullptr;
    QStackedWidget* _pages = nullptr;
    HomeCallView* _callView = nullptr;
    ConcurrentCallDialog* _concurrentDialog = nullptr;
    PhoneTabView* _phonePage = nullptr;
    CallHistoryPage* _recentPage = nullptr;
    PhoneVoicemailHistory* _voicemailPage = nullptr;
    ContactsView* _contactsPage = nullptr;
    QWidget* _accountPage = nullptr;
    OverlayHandle _dialog;
};

} // namespace calvoro
