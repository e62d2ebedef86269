#pragma once

#include "standin_fixture.h"

#include <gtest/gtest.h>

namespace vl::test {

// A test suite that shares one velmora-standin process (started with its test controls) and a
// token for the demo user among its tests. Each test resets what it relies on.
//
//   class MyTest : public vl::test::StandinSuite {};
//   TEST_F(MyTest, X) { auto reply = s_standin->request("GET", "/api/v1/…", {}, s_token.toUtf8()); }
class StandinSuite : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_standin = new StandinProcess();
        ASSERT_TRUE(s_standin->start()) << s_standin->stderrLog().toStdString();
        s_token = s_standin->mintToken();
        ASSERT_FALSE(s_token.isEmpty());
    }
    static void TearDownTestSuite()
    {
        delete s_standin;
        s_standin = nullptr;
        s_token.clear();
    }

    static inline StandinProcess *s_standin = nullptr;
    static inline QString s_token;
};

} // namespace vl::test
