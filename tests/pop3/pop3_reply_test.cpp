/*
 * Checks how a POP3 server's answer becomes a status code, an optional bracketed enhanced code and
 * text lines, and how these turn back into reply lines or an error. Most tests hand lines straight
 * to a Pop3Reply. The remaining ones make a net::TcpConnection build its replies from that class,
 * so that a scripted peer's lines pass through reading, parsing and the check against the expected
 * code before a result or a Pop3ReplyError comes out.
 */
#include "pop3/pop3_reply.h"

#include <gtest/gtest.h>

#include "net/socket_io_handler.h"
#include "net/tcp_connection.h"
#include "tests/support/scripted_peer.h"

namespace quillet::pop3 {
namespace {

TEST(ReplyPOP3Test, ParsesStatusEnhancedCodeAndText) {
  struct Case {
    std::u16string line;
    std::u16string code;
    std::u16string enhanced;
    std::u16string text;
  };
  // The code is the whole first word: "+OKAY" is not taken as "+OK" plus a rest but counts as
  // unknown, which reads as "-ERR". A bracketed word is split off only after "-ERR" and only when
  // it is a known code, so "[FOO]" and the "[IN-USE]" after "+OK" stay in the text. Parsing raises
  // the status code to upper case but leaves the enhanced code as sent.
  const Case cases[] = {
      {u"+OK 2 320", u"+OK", u"", u"2 320"},
      {u"+ok", u"+OK", u"", u""},
      {u"-ERR [IN-USE] mailbox locked", u"-ERR", u"[IN-USE]", u"mailbox locked"},
      {u"-ERR [auth] bad password", u"-ERR", u"[auth]", u"bad password"},
      {u"-ERR [SYS/TEMP/RETRY] later", u"-ERR", u"[SYS/TEMP/RETRY]", u"later"},
      {u"-ERR [FOO] no", u"-ERR", u"", u"[FOO] no"},
      {u"-ERR [LOGIN-DELAY]", u"-ERR", u"[LOGIN-DELAY]", u""},
      {u"-ERR  two blanks", u"-ERR", u"", u"two blanks"},
      {u"+OK [IN-USE] x", u"+OK", u"", u"[IN-USE] x"},
      {u"-ERR", u"-ERR", u"", u""},
      {u"+ dGVzdA==", u"+", u"", u"dGVzdA=="},
      {u"+OK mail-server ready", u"+OK", u"", u"mail-server ready"},
      {u"+OKAY ready", u"-ERR", u"", u"ready"},
      {u"", u"-ERR", u"", u""},
  };
  for (const Case& c : cases) {
    Pop3Reply reply;
    reply.SetFormattedReply({c.line});
    SCOPED_TRACE(net::ToUtf8(c.line));
    EXPECT_EQ(reply.Code(), c.code);
    EXPECT_EQ(reply.EnhancedCode(), c.enhanced);
    // A line without text still gives one empty entry, unlike a fresh reply, whose text list is
    // empty.
    EXPECT_EQ(reply.Text(), net::StringList{c.text});
  }
}

TEST(ReplyPOP3Test, StartsAsOkAndForgetsAnEarlierEnhancedCode) {
  Pop3Reply reply;
  EXPECT_EQ(reply.Code(), u"+OK");
  EXPECT_TRUE(reply.Text().empty());

  reply.SetFormattedReply({u"-ERR [IN-USE] locked"});
  reply.SetFormattedReply({u"-ERR bad"});
  EXPECT_EQ(reply.EnhancedCode(), u"");
}

TEST(ReplyPOP3Test, EndOfReply) {
  struct Case {
    std::u16string line;
    bool ends;
  };
  // Only a dash directly after the code announces another line; the dashes in "no-thing" and
  // "mail-server" are plain text.
  const Case cases[] = {
      {u"+OK ready", true},       {u"+OK", true},        {u"", true},
      {u"+OK-multi line", false}, {u"-ERR-more", false}, {u"-ERR no-thing", true},
      {u"+OK mail-server", true}, {u"-ERR", true},
  };
  Pop3Reply reply;
  for (const Case& c : cases)
    EXPECT_EQ(reply.IsEndMarker(c.line), c.ends) << net::ToUtf8(c.line);
}

TEST(ReplyPOP3Test, ErrorCarriesTextWithLineBreaks) {
  struct Case {
    net::StringList lines;
    std::u16string message;
  };
  // Each text line gets its own CR LF, so a bare "-ERR", with its one empty line, gives "\r\n" and
  // not an empty message.
  const Case cases[] = {
      {{u"-ERR [IN-USE] mailbox locked"}, u"mailbox locked\r\n"},
      {{u"-ERR"}, u"\r\n"},
      {{u"-ERR-first", u"-ERR second"}, u"first\r\nsecond\r\n"},
  };
  for (const Case& c : cases) {
    Pop3Reply reply;
    reply.SetFormattedReply(c.lines);
    try {
      reply.RaiseReplyError();
    } catch (const Pop3ReplyError& e) {
      EXPECT_EQ(e.Message(), c.message);
      EXPECT_EQ(e.ErrorCode(), u"-ERR");
      EXPECT_EQ(e.EnhancedCode(), reply.EnhancedCode());
    }
  }
}

TEST(ReplyPOP3Test, FormattedReplyRebuildsTheLines) {
  Pop3Reply reply;
  reply.SetFormattedReply({u"-ERR-[AUTH] first", u"-ERR second"});
  // The enhanced code is kept once per reply, not per line, so rebuilding puts it on both lines
  // although only the first one had it.
  EXPECT_EQ(reply.GetFormattedReply(),
            (net::StringList{u"-ERR-[AUTH] first", u"-ERR [AUTH] second"}));

  reply.SetFormattedReply({u"+OK"});
  // Even with no text lines left, the code alone must still form one line.
  reply.Text().clear();
  EXPECT_EQ(reply.GetFormattedReply(), net::StringList{u"+OK"});
}

TEST(ReplyPOP3Test, CodesAreValidatedWhenSet) {
  Pop3Reply reply;
  // The setter keeps the case it is given, whereas parsing turns "+ok" into "+OK".
  reply.SetCode(u"-err");
  EXPECT_EQ(reply.Code(), u"-err");
  reply.SetCode(u"");
  try {
    reply.SetCode(u"250");
    FAIL() << "no error raised";
  } catch (const net::Error& e) {
    EXPECT_EQ(e.Message(), u"Reply Code is not valid: 250");
  }
}

TEST(ReplyPOP3Test, EnhancedCodeSetterNormalisesOrRefuses) {
  Pop3Reply reply;
  reply.SetEnhancedCode(u"in-use");
  EXPECT_EQ(reply.EnhancedCode(), u"[IN-USE]");
  reply.SetEnhancedCode(u"[sys/temp]");
  EXPECT_EQ(reply.EnhancedCode(), u"[SYS/TEMP]");
  reply.SetEnhancedCode(u"");
  EXPECT_EQ(reply.EnhancedCode(), u"");

  // The setter is stricter than parsing: "[SYS/TEMP/RETRY]" is accepted in a received "-ERR" line
  // but refused here.
  for (const char16_t* bad : {u"FOO", u"[SYS/TEMP/RETRY]", u"["}) {
    try {
      reply.SetEnhancedCode(bad);
      ADD_FAILURE() << "accepted " << net::ToUtf8(bad);
    } catch (const Pop3InvalidEnhancedCodeError& e) {
      EXPECT_EQ(e.Message(), u"Invalid Enhanced Code: " + std::u16string(bad));
    }
  }
}

// A connection that speaks in POP3 replies, as the POP3 client's does.
class ReplyPOP3ExchangeTest : public ::testing::Test {
 protected:
  // Leaves the greeting unread; a test takes it with GetResponse before its first command, or each
  // reply would be matched to the command after its own.
  void Connect(uint16_t port) {
    connection_.SetHost(u"127.0.0.1");
    connection_.SetPort(port);
    connection_.Connect();
  }
  std::u16string SendCmd(const std::u16string& cmd, std::u16string_view allowed) {
    connection_.WriteLn(cmd);
    return connection_.GetResponse(allowed);
  }
  // The reply factory makes the connection parse by POP3 rules and raise Pop3ReplyError.
  net::TcpConnection connection_{&net::MakeReply<Pop3Reply>};
};

TEST_F(ReplyPOP3ExchangeTest, SendCmdWritesExactLinesAndChecksReplies) {
  test::ScriptedPeer peer;
  peer.Transcript(
      "S: +OK POP3 ready\n"
      "C: USER pilot\n"
      "S: +ok\n"
      "C: PASS secret\n"
      "S: -ERR [AUTH] bad password\n"
      "C: STAT\n"
      "S: -ERR not now\n"
      "C: NOOP\n"
      "S: \n"
      "S:   +OK-multi\n"
      "S: +OK done  \n");
  peer.Start();
  Connect(peer.Port());
  EXPECT_EQ(connection_.GetResponse(u"+OK"), u"+OK");
  EXPECT_EQ(connection_.LastCmdResult().Text(), net::StringList{u"POP3 ready"});

  EXPECT_EQ(SendCmd(u"USER pilot", u"+OK"), u"+OK");
  try {
    SendCmd(u"PASS secret", u"+OK");
    FAIL() << "no error raised";
  } catch (const Pop3ReplyError& e) {
    EXPECT_EQ(e.Message(), u"bad password\r\n");
    EXPECT_EQ(e.ErrorCode(), u"-ERR");
    EXPECT_EQ(e.EnhancedCode(), u"[AUTH]");
  }
  // Also shows that the session goes on after the refused PASS.
  EXPECT_EQ(SendCmd(u"STAT", u""), u"-ERR") << "an empty expectation accepts all";

  EXPECT_EQ(SendCmd(u"NOOP", u"+OK"), u"+OK");
  // The blank line ahead of the reply is skipped rather than taken as its end, and the blanks
  // around the two lines are gone.
  EXPECT_EQ(connection_.LastCmdResult().Text(), (net::StringList{u"multi", u"done"}));

  EXPECT_TRUE(peer.Finished());
  EXPECT_EQ(peer.Received(), "USER pilot\r\nPASS secret\r\nSTAT\r\nNOOP\r\n");
}

TEST_F(ReplyPOP3ExchangeTest, UnknownGreetingIsRefused) {
  test::ScriptedPeer peer;
  peer.SendLine("+OKAY hello");
  peer.Start();
  Connect(peer.Port());
  EXPECT_THROW(connection_.GetResponse(u"+OK"), Pop3ReplyError);
  // The refused reply stays readable after the throw, with the unknown "+OKAY" stored as "-ERR".
  EXPECT_EQ(connection_.LastCmdResult().Code(), u"-ERR");
}

}  // namespace
}  // namespace quillet::pop3
