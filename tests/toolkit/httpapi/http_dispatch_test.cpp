// The background method table: every id the Http object's methods record
// runs its body on the worker, reads back what was recorded and fills its
// own result slot; ids outside the table end their task as failed.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "tests/toolkit/httpapi/echo_peer.h"
#include "tests/toolkit/httpapi/task_test_owner.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/httpapi/http_dispatch.h"
#include "toolkit/httpapi/http_request_impl.h"

namespace {

using httpapi_test::eventually;
using httpapi_test::first;
using httpapi_test::Http;
using httpapi_test::Ms;
using httpapi_test::WinDir;

enum class Slot { kFlag, kText, kBytes, kObject };

struct Row {
  std::int32_t id;
  std::int32_t args;
  Slot slot;
  // Starts the method in background mode; true when the thread started.
  std::function<bool(HttpImpl&, const std::string& url, const std::string& dir)> start;
};

std::string raw(HttpImpl& h) {
  ImplBase* object = h.takeBgResultObject();
  auto* r = dynamic_cast<HttpResponseImpl*>(object);
  if (!r) {
    if (object) ImplBase::releaseChecked(object);
    return "";
  }
  httpapi_test::Response held(r);
  return held.body();
}

TEST(HttpDispatch, TableIsWholeAndInstalled) {
  Http h;  // an object installs the table
  std::int32_t n = 0;
  const HttpTaskEntry* rows = httpTaskTable(n);
  std::set<std::int32_t> ids;
  for (std::int32_t i = 0; i < n; ++i) {
    EXPECT_TRUE(ids.insert(rows[i].id).second) << rows[i].id;
    EXPECT_NE(rows[i].id, 18);
    EXPECT_GE(rows[i].id, 1);
    EXPECT_LE(rows[i].id, 35);
    EXPECT_EQ(httpTaskMethod(rows[i].id), rows[i].body) << rows[i].method;
    if (i > 0) {
      EXPECT_GT(rows[i].id, rows[i - 1].id);
    }
  }
  EXPECT_EQ(n, 34);
}

TEST(HttpDispatch, EveryIdInBackground) {
  NEED_PEERS();
  WinDir dir("dispatch");
  if (dir.host.empty()) GTEST_SKIP() << "no drive C";
  auto B = [](const char* s) {
    ByteBuffer b;
    b.append(s, static_cast<std::uint32_t>(std::strlen(s)));
    return b;
  };
  const Row rows[] = {
      {1, 2, Slot::kFlag, [](HttpImpl& h, const std::string& u, const std::string& d) {
         Ms url(u), path(d + "d1.txt");
         return h.Download(url, path, nullptr);
       }},
      {2, 1, Slot::kText, [](HttpImpl& h, const std::string& u, const std::string&) {
         Ms url(u), out;
         return h.QuickGetStr(url, out, nullptr);
       }},
      {3, 2, Slot::kFlag, [](HttpImpl& h, const std::string& u, const std::string& d) {
         Ms url(u), path(d + "d3.txt");
         return h.DownloadAppend(url, path, nullptr);
       }},
      {4, 1, Slot::kObject, [](HttpImpl& h, const std::string& u, const std::string&) {
         Ms url(u);
         return h.GetHead(url, nullptr) == nullptr;
       }},
      {5, 5, Slot::kText, [B](HttpImpl& h, const std::string& u, const std::string&) {
         Ms url(u), type("application/octet-stream"), out;
         return h.PostBinary(url, B("bytes5"), type, true, false, out, nullptr);
       }},
      {6, 2, Slot::kObject, [](HttpImpl& h, const std::string& u, const std::string&) {
         Ms url(u), name("p6"), value("v6");
         HttpRequestImpl* r = HttpRequestImpl::create();
         r->AddParam(name, value);
         const bool ok = h.PostUrlEncoded(url, *r, nullptr) == nullptr;
         r->decRef();
         return ok;
       }},
      {7, 3, Slot::kObject, [](HttpImpl& h, const std::string& u, const std::string&) {
         Ms url(u), xml("<a>7</a>"), charset("utf-8");
         return h.PostXml(url, xml, charset, nullptr) == nullptr;
       }},
      {8, 5, Slot::kText, [B](HttpImpl& h, const std::string& u, const std::string&) {
         Ms url(u), type("application/octet-stream"), out;
         return h.PutBinary(url, B("bytes8"), type, false, false, out, nullptr);
       }},
      {9, 6, Slot::kText, [](HttpImpl& h, const std::string& u, const std::string&) {
         Ms url(u), text("text9"), charset("utf-8"), type("text/plain"), out;
         return h.PutText(url, text, charset, type, true, false, out, nullptr);
       }},
      {10, 1, Slot::kText, [](HttpImpl& h, const std::string& u, const std::string&) {
         Ms url(u), out;
         return h.QuickDeleteStr(url, out, nullptr);
       }},
      {11, 1, Slot::kBytes, [](HttpImpl& h, const std::string& u, const std::string&) {
         Ms url(u);
         ByteBuffer out;
         return h.QuickGet(url, out, nullptr);
       }},
      {12, 1, Slot::kObject, [](HttpImpl& h, const std::string& u, const std::string&) {
         Ms url(u);
         return h.QuickGetObj(url, nullptr) == nullptr;
       }},
      {13, 1, Slot::kText, [](HttpImpl& h, const std::string& u, const std::string&) {
         Ms url(u), out;
         return h.QuickPutStr(url, out, nullptr);
       }},
      {14, 2, Slot::kFlag, [](HttpImpl& h, const std::string& u, const std::string& d) {
         Ms url(u), path(d + "d14.txt");
         return h.ResumeDownload(url, path, nullptr);
       }},
      {15, 4, Slot::kObject, [](HttpImpl& h, const std::string&, const std::string&) {
         Ms domain("127.0.0.1"), path("/sync15");
         HttpRequestImpl* r = HttpRequestImpl::create();
         r->put_Path(path);
         const bool ok = h.SynchronousRequest(domain, first().port, false, *r, nullptr) == nullptr;
         r->decRef();
         return ok;
       }},
      {16, 2, Slot::kText, [](HttpImpl& h, const std::string& u, const std::string&) {
         Ms url(u), xml("<methodCall/>"), out;
         return h.XmlRpc(url, xml, out, nullptr);
       }},
      {17, 2, Slot::kText, [](HttpImpl& h, const std::string& u, const std::string&) {
         Ms url(u), xml("<methodCall/>"), out;
         return h.XmlRpcPut(url, xml, out, nullptr);
       }},
      {30, 3, Slot::kText, [](HttpImpl& h, const std::string& u, const std::string&) {
         Ms url(u), alg("sha256"), enc("hex"), out;
         return h.DownloadHash(url, alg, enc, out, nullptr);
       }},
      {31, 3, Slot::kObject, [](HttpImpl& h, const std::string& u, const std::string&) {
         Ms url(u), type("application/json"), json("{\"n\":31}");
         return h.PostJson2(url, type, json, nullptr) == nullptr;
       }},
      {34, 6, Slot::kObject, [B](HttpImpl& h, const std::string& u, const std::string&) {
         Ms verb("PATCH"), url(u), type("application/octet-stream");
         return h.PBinary(verb, url, B("bytes34"), type, false, false, nullptr) == nullptr;
       }},
      {35, 7, Slot::kObject, [](HttpImpl& h, const std::string& u, const std::string&) {
         Ms verb("PUT"), url(u), text("text35"), charset("utf-8"), type("text/plain");
         return h.PText(verb, url, text, charset, type, false, false, nullptr) == nullptr;
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("id " + std::to_string(row.id));
    Http h;
    h->put_BackgroundMode(true);
    const std::string url = first().url("/dispatch/" + std::to_string(row.id));
    ASSERT_TRUE(row.start(*h, url, dir.win));
    EXPECT_EQ(h->methodId(), row.id);
    EXPECT_EQ(h->numArgs(), row.args);
    ASSERT_TRUE(eventually([&] { return h->get_TaskFinished() && !h->get_TaskRunning(); }));
    Ms log;
    h->get_TaskLogText(log);
    EXPECT_TRUE(h->get_TaskSuccess()) << log.str();
    Ms text;
    h->get_TaskResultText(text);
    ByteBuffer bytes;
    h->get_TaskResultBytes(bytes);
    switch (row.slot) {
      case Slot::kFlag:
        EXPECT_TRUE(std::filesystem::exists(dir.host / ("d" + std::to_string(row.id) + ".txt")));
        EXPECT_EQ(text.str(), "");
        break;
      case Slot::kText:
        EXPECT_NE(text.str(), "");
        EXPECT_EQ(bytes.getSize(), 0u);
        break;
      case Slot::kBytes:
        EXPECT_NE(bytes.getSize(), 0u);
        EXPECT_EQ(text.str(), "");
        break;
      case Slot::kObject: {
        const std::string body = raw(*h);
        if (row.id != 4) {
          EXPECT_NE(body, "");
        }
        EXPECT_EQ(h->takeBgResultObject(), nullptr);
        break;
      }
    }
  }
}

TEST(HttpDispatch, UnknownIdsFail) {
  // 0, the unused 18, and past the end.
  for (std::int32_t id : {0, 18, 36, 63}) {
    Http h;
    {
      LockGuard lock(h.p);
      h->beginTask(id);
      h->appendArgText("http://127.0.0.1:1/");
      ASSERT_TRUE(h->startTaskThread(*h, h->getLog()));
    }
    ASSERT_TRUE(eventually([&] { return h->get_TaskFinished() && !h->get_TaskRunning(); }));
    EXPECT_FALSE(h->get_TaskSuccess()) << id;
  }
}

}  // namespace
