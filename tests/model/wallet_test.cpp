#include <gtest/gtest.h>

#include "model/quota.h"
#include "model/wallet.h"
#include "record_check.h"

using namespace record_check;
using namespace vellmar::model;

TEST(WalletRecords, ReadAndWriteBack) {
  round_trips<Wallets>({
      R"({"wallets":[]})",
      R"({"wallets":[{"kind":"cash","enabled":true,"asset":"USD","available_atomic":"123456","scale":4294967295},)"
      R"({"kind":"credit","enabled":false,"asset":"CNY","available_atomic":"0","scale":0}]})",
  });
  normalizes<Wallet>({
      {R"({"scale":2,"available_atomic":"5","note":{"x":1},"asset":"USD","enabled":true,"kind":"cash"})",
       R"({"kind":"cash","enabled":true,"asset":"USD","available_atomic":"5","scale":2})"},
      {R"(["cash",true,"USD","5",2])", R"({"kind":"cash","enabled":true,"asset":"USD","available_atomic":"5","scale":2})"},
  });
  round_trips<WorkBuddyCreditExpiry>({R"({"credits":12.5,"expiresAt":9223372036854775807})", R"({"credits":0.0})"});
  normalizes<WorkBuddyCreditExpiry>({
      {R"({"credits":12,"expiresAt":null})", R"({"credits":12.0})"},
      {R"([3,4])", R"({"credits":3.0,"expiresAt":4})"},
  });
  EXPECT_EQ(from_text<WorkBuddyCreditExpiry>(R"({"credits":12})").credits_, 12.0);
}

TEST(WalletRecords, Errors) {
  fails<Wallets>({
      {"{}", "missing field `wallets`"},
      {"[]", "invalid length 0, expected struct Wallets with 1 element"},
      {R"({"wallets":[{"scale":1}]})", "missing field `kind`"},
      {R"({"wallets":[{"kind":"cash","enabled":true,"asset":"USD","available_atomic":"1","scale":-1}]})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"wallets":[{"kind":"cash","enabled":true,"asset":"USD","available_atomic":100,"scale":1}]})",
       "invalid type: integer `100`, expected a string"},
      {R"({"wallets":["w"]})", "invalid type: string \"w\", expected struct Wallet"},
      {R"({"wallets":[["cash",true,"USD","1"]]})", "invalid length 4, expected struct Wallet with 5 elements"},
  });
  EXPECT_EQ(text_error<Wallet>(R"({"kind":1})"), "invalid type: integer `1`, expected a string at line 1 column 9");
  EXPECT_EQ(tree_error<Wallet>(R"(["cash",true,"USD","1",2,3])"), "invalid length 6, expected fewer elements in array");
  EXPECT_EQ(text_error<Wallet>(R"(["cash",true,"USD","1",2,3])"), "trailing characters at line 1 column 26");
  fails<WorkBuddyCreditExpiry>({
      {R"({"expiresAt":1})", "missing field `credits`"},
      {R"({"credits":1,"expiresAt":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"credits":1,"expiresAt":1.5})", "invalid type: floating point `1.5`, expected i64"},
      {R"([1])", "invalid length 1, expected struct WorkBuddyCreditExpiry with 2 elements"},
  });
}
