#pragma once

#include "route_registry.h"

namespace vl::standin {

class Accounts;
class CallLog;
class Database;
class TestControls;
class TokenStore;
class Realtime;
class SipEdge;

// What routes reach: the database and the services built on it. Lives as long as the server.
struct Services
{
    Database &db;
    Accounts &accounts;
    TokenStore &tokens;
    TestControls &controls;
    // Where routes publish the events their changes cause (per organisation); set once it exists.
    Realtime *realtime = nullptr;
    // The SIP side: credentials, presence and the mounted SIP-over-WebSocket edge.
    SipEdge *sipEdge = nullptr;
    // The call records of the calls the simulator handles; set once it exists.
    CallLog *callLog = nullptr;
};

// One function per area adds its routes. Later areas (sign-in, realtime, calls, records) add theirs
// the same way, in their own routes_*.cpp.
void addPublicRoutes(RouteRegistry &routes, Services &services);
// The desktop application's release feed: its manifest and installers.
void addReleaseRoutes(RouteRegistry &routes, Services &services);
// Only with --test-controls: what the release feed offers.
void addReleaseControlRoutes(RouteRegistry &routes, Services &services);
// Only with --test-controls: everything under "/__standin/" and the organisation echo routes.
void addControlRoutes(RouteRegistry &routes, Services &services);
// Sign-in, session and two-step routes ("/auth/…") and the browser sign-in page ("/login").
void addAuthRoutes(RouteRegistry &routes, Services &services);
// Only with --test-controls: the sign-in controls (codes, expiry, clock, policies, step-up).
void addAuthControlRoutes(RouteRegistry &routes, Services &services);
// The organisation routes of the phone: layout, extensions and their caller ids.
void addOrgRoutes(RouteRegistry &routes, Services &services);
// The organisation's contacts: suggestions while dialling.
void addContactRoutes(RouteRegistry &routes, Services &services);
// The extension's recents and a call's detail, recordings, summary and agent turns; caller
// lookups by number.
void addCallRoutes(RouteRegistry &routes, Services &services);
// Only with --test-controls: "/__standin/call-summaries" (summaries behind a two-step check, and
// how long after a call its summary is written).
void addCallControlRoutes(RouteRegistry &routes, Services &services);
// The shell's reads: session context and app preferences.
void addShellRoutes(RouteRegistry &routes, Services &services);
// Only with --test-controls: "/__standin/shell-state".
void addShellControlRoutes(RouteRegistry &routes, Services &services);

// The two-step demands of an organisation on a member's request, checked before every
// organisation route: "mfa_enrollment_required" past the grace date of a "required" policy for a
// user without two-step, "mfa_required" when such a policy meets a session that has not passed
// the second step (and sends no trusted device), "mfa_step_up_required" while a fresh check is
// demanded of the user. Within the grace period the answer carries X-VL-MFA-Grace-Until.
struct MfaGate
{
    std::optional<Response> refusal;
    HeaderList headers;
};
MfaGate checkOrgTwoStep(Services &services, const RouteContext &context);

} // namespace vl::standin
