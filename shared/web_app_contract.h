// What the desktop app relies on from the web app it shows: its pages, its
// API paths, its page functions and globals, its storage and its push payloads.
#pragma once

#include <array>
#include <string_view>

namespace velmiro::WebAppContract {

// Pages under the home URL (relative paths).
inline constexpr std::string_view loginPage = "login";
inline constexpr std::string_view settingsPage = "settings";
inline constexpr std::string_view chatPagePrefix = "chat/";  // followed by a room identifier

// Room paths on the production and alias hosts, tested on the percent-encoded path.
inline constexpr std::array<std::string_view, 5> roomPathPrefixes = {
    "/chat/", "/join/", "/j/", "/v2/chat/", "/v2/join/"};
inline constexpr std::array<std::string_view, 5> roomExactPaths = {
    "/help", "/community", "/runaways", "/support", "/vip"};
inline constexpr std::string_view shortJoinPrefix = "/j/";
inline constexpr std::string_view joinPrefix = "/join/";

// The desktop sign-in page shown in the user's browser, and its query items.
inline constexpr std::string_view desktopSignInPage = "auth/desktop";
inline constexpr std::string_view desktopSignInClientItem = "client";
inline constexpr std::string_view desktopSignInChallengeItem = "challenge";
inline constexpr std::string_view desktopSignInStateItem = "state";
inline constexpr std::string_view desktopSignInReturnToItem = "returnTo";
// The error the callback carries when the user cancelled in the browser.
inline constexpr std::string_view desktopSignInCancelledError = "cancelled";

// The code exchange (POST, relative to home) and the key of its answer.
inline constexpr std::string_view codeExchangePath = "api/better-auth/desktop/consume";
inline constexpr std::string_view codeExchangeReturnToKey = "returnTo";

// The session check (GET): 401 when signed out, 200 with these keys when signed in.
inline constexpr std::string_view resolvedSessionPath = "/api/better-auth/resolved-session";
inline constexpr std::string_view resolvedSessionIsGuestKey = "isGuest";
inline constexpr std::string_view resolvedSessionIdKey = "id";

// The web app's own sign-in and sign-out paths, which end on the in-app return URL.
inline constexpr std::string_view nativeSignInStartPrefix = "/api/better-auth/native/start/";
inline constexpr std::string_view nativeSignOutPath = "/api/better-auth/native/logout";

// Answers a HEAD request while the network works.
inline constexpr std::string_view manifestPath = "/manifest.webmanifest";

// Page functions and globals.
inline constexpr std::string_view newChatFunction = "OrvanesNewChat";
inline constexpr std::string_view platformObject = "OrvanesApp";
inline constexpr std::string_view desktopAuthGlobal = "OrvanesDesktopAuth";
inline constexpr std::string_view notificationGlobal = "Notification";
inline constexpr std::string_view nativePushGlobal = "OrvanesNativePush";
inline constexpr std::string_view desktopActivityGlobal = "OrvanesDesktopActivity";

// Local-storage keys with this prefix exist exactly while actions are unsent.
inline constexpr std::string_view offlineOutboxPrefix = "quelt:offline-outbox:actions:v1:";

// Keys of a push payload.
inline constexpr std::string_view pushIdKey = "id";
inline constexpr std::string_view pushUrlKey = "url";
inline constexpr std::string_view pushRoomIdKey = "roomId";

}  // namespace velmiro::WebAppContract
