#include "talmora/desk/file_xfer.h"

#include <gtest/gtest.h>

#include "talmora/desk/codec.h"
#include "talmora/desk/link.h"

namespace talmora::desk {
namespace {

TEST(FileMessages, EncodeCompactInFieldOrderWithEscapes) {
  FileOffer o{7, "mac", {{"Photos/a<1>.jpg", 10}, {"Photos/b&c.jpg", 32}}, 42, {"0123", "4567"}};
  EXPECT_EQ(encodeFileOffer(o),
            R"({"serial":7,"to":"mac","files":[{"name":"Photos/a\u003c1\u003e.jpg","size":10},)"
            R"({"name":"Photos/b\u0026c.jpg","size":32}],"total":42,"refs":["0123","4567"]})");
  EXPECT_EQ(encodeFileOffer({1, "win", {}, 0, {}}), R"({"serial":1,"to":"win","files":[],"total":0})");
  EXPECT_EQ(encodeFileProgress({3, 1024, -1}), R"({"serial":3,"done":1024,"total":-1})");
  EXPECT_EQ(encodeFileDone({4294967295u, {"a.pdf"}, true, ""}), R"({"serial":4294967295,"names":["a.pdf"],"ok":true})");
  EXPECT_EQ(encodeFileDone({2, {}, false, "disk full"}), R"({"serial":2,"names":[],"ok":false,"msg":"disk full"})");
  EXPECT_EQ(encodeFileCancel({5, ""}), R"({"serial":5})");
  EXPECT_EQ(encodeFileCancel({5, "stopped"}), R"({"serial":5,"msg":"stopped"})");
}

TEST(FileMessages, DecodeRoundTripsAndToleratesUnknownMissingAndNullKeys) {
  FileOffer o{9, "win", {{"x", 1}, {"y", 2}}, 3, {"a", "b"}};
  EXPECT_EQ(decodeFileOffer(encodeFileOffer(o)).value(), o);
  FileDoneMsg d{8, {"a", "b", "c"}, true, "m"};
  EXPECT_EQ(decodeFileDone(encodeFileDone(d)).value(), d);
  EXPECT_EQ(decodeFileProgress(R"({"serial":2,"extra":{"deep":[1,2]},"done":null})").value(),
            (FileProgressMsg{2, 0, 0}));
  EXPECT_EQ(decodeFileCancel("{}").value(), FileCancelMsg{});
  EXPECT_EQ(decodeFileOffer(R"({"files":[null,{"name":"n"}]})").value().files,
            (std::vector<FileEntry>{{"", 0}, {"n", 0}}));
}

TEST(FileMessages, DecodeRefusesWhatIsNotTheMessagesObject) {
  const char* bad[] = {
      "",
      "not json",
      "[]",
      "7",
      R"({"serial":-1})",
      R"({"serial":4294967296})",
      R"({"serial":1.5})",
      R"({"serial":"1"})",
      R"({"to":5})",
      R"({"files":{}})",
      R"({"files":[{"size":"big"}]})",
      R"({"files":[7]})",
      R"({"refs":[1]})",
      R"({"total":1e3})",
      R"({"total":18446744073709551615})",
  };
  for (const char* b : bad) EXPECT_FALSE(decodeFileOffer(b)) << b;
  EXPECT_FALSE(decodeFileDone(R"({"ok":"yes"})"));
  EXPECT_FALSE(decodeFileDone(R"({"names":"a"})"));
  EXPECT_FALSE(decodeFileCancel(R"({"msg":false})"));
  EXPECT_FALSE(decodeFileProgress(R"({"done":true})"));
}

struct RecordingAgent final : FileAgent {
  std::vector<std::string> calls;
  void OnCancel(const FileCancelMsg& m) override { calls.push_back("cancel " + encodeFileCancel(m)); }
  void OnDone(const FileDoneMsg& m) override { calls.push_back("done " + encodeFileDone(m)); }
  void OnOffer(const FileOffer& m) override { calls.push_back("offer " + encodeFileOffer(m)); }
  void OnProgress(const FileProgressMsg& m) override { calls.push_back("progress " + encodeFileProgress(m)); }
};

std::string frame(uint8_t t, std::string_view json) { return std::string(1, char(t)) + std::string(json); }

TEST(FileXfer, OnFrameDispatchesEachTypeAndDropsWhatDoesNotDecode) {
  RecordingAgent agent;
  FileXfer fx(&agent);
  fx.OnFrame(frame(FrameFileOffer, R"({"serial":1,"to":"win","files":[{"name":"a","size":2}],"total":2})"));
  fx.OnFrame(frame(FrameFileProgress, R"({"serial":1,"done":1,"total":2})"));
  fx.OnFrame(frame(FrameFileDone, R"({"serial":7,"names":["a.pdf"],"ok":true})"));
  fx.OnFrame(frame(FrameFileCancel, R"({"serial":1,"msg":"no"})"));
  fx.OnFrame(frame(FrameFileDone, R"({"serial":"7"})"));
  fx.OnFrame(frame(FrameFileOffer, "{"));
  fx.OnFrame(frame(FrameFileOffer, ""));
  fx.OnFrame(frame(FrameClipBegin, "{}"));
  fx.OnFrame("");
  EXPECT_EQ(agent.calls, (std::vector<std::string>{
                             R"(offer {"serial":1,"to":"win","files":[{"name":"a","size":2}],"total":2})",
                             R"(progress {"serial":1,"done":1,"total":2})",
                             R"(done {"serial":7,"names":["a.pdf"],"ok":true})",
                             R"(cancel {"serial":1,"msg":"no"})",
                         }));
  FileXfer none(nullptr);
  none.OnFrame(frame(FrameFileCancel, "{}"));
}

TEST(FileXfer, SendsFramesOnlyWhileAttachedAndSerialsRunOnAcrossLinks) {
  FileXfer fx(nullptr);
  std::vector<std::string> sent;
  FrameSender send = [&](OutFrame f) {
    sent.push_back(f.flat());
    return Status{};
  };
  auto st = fx.SendOffer({fx.NextSerial(), "mac", {{"a", 1}}, 1, {"1"}});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().ec, error::link_closed);
  fx.Attach(send);
  ASSERT_TRUE(fx.SendOffer({fx.NextSerial(), "mac", {{"a", 1}}, 1, {"1"}}));
  fx.Detach();
  EXPECT_FALSE(fx.SendCancel({1, ""}));
  fx.Attach(send);
  ASSERT_TRUE(fx.SendOffer({fx.NextSerial(), "mac", {}, 0, {}}));
  ASSERT_TRUE(fx.SendProgress({4, 1, 2}));
  ASSERT_TRUE(fx.SendDone({4, {"n"}, true, ""}));
  ASSERT_TRUE(fx.SendCancel({4, ""}));
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[0], frame(FrameFileOffer, R"({"serial":2,"to":"mac","files":[{"name":"a","size":1}],"total":1,"refs":["1"]})"));
  EXPECT_EQ(sent[1], frame(FrameFileOffer, R"({"serial":3,"to":"mac","files":[],"total":0})"));
  EXPECT_EQ(uint8_t(sent[2][0]), FrameFileProgress);
  EXPECT_EQ(uint8_t(sent[3][0]), FrameFileDone);
  EXPECT_EQ(sent[4], frame(FrameFileCancel, R"({"serial":4})"));
}

TEST(FileXfer, ASenderErrorIsReturned) {
  FileXfer fx(nullptr);
  fx.Attach([](OutFrame) -> Status { return errCloseT(); });
  auto st = fx.SendDone({1, {}, false, ""});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().ec, error::link_closed);
}

}  // namespace
}  // namespace talmora::desk
