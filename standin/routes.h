#pragma once

#include "route_registry.h"

namespace vl::standin {

class Accounts;
class Database;
class TestControls;
class TokenStore;

// What routes reach: the database and the services built on it. Lives as long as the server.
struct Services
{
    Database &db;
    Accounts &accounts;
    TokenStore &tokens;
    TestControls &controls;
};

// One function per area adds its routes. Later areas (sign-in, realtime, calls, records) add theirs
// the same way, in their own routes_*.cpp.
void addPublicRoutes(RouteRegistry &routes, Services &services);
// Only with --test-controls: everything under "/__standin/" and the organisation echo routes.
void addControlRoutes(RouteRegistry &routes, Services &services);

} // namespace vl::standin
