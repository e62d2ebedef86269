#pragma once

#include "http_client.h"
#include "standin_fixture.h"

namespace vl::test {

// One stand-in process for a whole benchmark run, with a signed-in user's token and the host HTTP
// client: started on first use and stopped when the process exits.
struct BenchStandin
{
    StandinProcess standin;
    QString token;
    core::HttpClient http{core::UrlScope({})};
    bool ok = false;

    BenchStandin()
    {
        ok = standin.start();
        token = standin.mintToken();
    }

    static BenchStandin &shared()
    {
        static BenchStandin s;
        return s;
    }
};

} // namespace vl::test
