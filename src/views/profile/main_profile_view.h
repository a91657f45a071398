#pragma once

#include "views/profile/profile_services.h"

#include <QWidget>

class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;

namespace calvoro {

class LegalLine;
class MainProfileController;

// The Account page of home: the bar with the user's name and the settings button, the
// greeting, the company logo, the absence settings, the logout, the legal links and the
// version. It shows MainProfileController and calls its operations; it holds no state
// of its own.
class MainProfileView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kLogoSize = 40;

    explicit MainProfileView(ProfileServices services, QWidget* parent = nullptr);
    ~MainProfileView() override;

    MainProfileController& controller() const { return *_controller; }
    QLabel* titleLabel() const { return _title; }
    QToolButton* settingsButton() const { return _settings; }
    QLabel* greetingLabel() const { return _greeting; }
    QLabel* logoLabel() const { return _logo; }
    QPushButton* configureAbsenceButton() const { return _absence; }
    QPushButton* logoutButton() const { return _logout; }
    LegalLine* legalLine() const { return _legal; }
    QLabel* versionLabel() const { return _version; }

    // Opens a legal link as a press on it does ("terms" or "privacy").
    void openLegalLink(const QString& link);

private:
    QWidget* _buildBar();
    QWidget* _buildColumn();
    void _buildLegalLine(QWidget* parent);
    void _refresh();
    void _logOut();

    MainProfileController* _controller = nullptr;
    QLabel* _title = nullptr;
    QToolButton* _settings = nullptr;
    QLabel* _greeting = nullptr;
    QLabel* _logo = nullptr;
    QPushButton* _absence = nullptr;
    QPushButton* _logout = nullptr;
    LegalLine* _legal = nullptr;
    QLabel* _version = nullptr;
    QScrollArea* _scroll = nullptr;
};

} // namespace calvoro
