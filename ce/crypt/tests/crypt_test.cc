// SHA-256 through the CryptoAPI calls: published digests fed in pieces, what a caller may ask
// of a hash, and the refusals the system could meet.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ce/crypt.h"
#include "ce/last_error.h"

namespace {

std::string Hex(const BYTE* bytes, std::size_t size) {
  std::string out;
  char two[3];
  for (std::size_t i = 0; i < size; ++i) {
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    out += two;
  }
  return out;
}

// A verify context and a SHA-256 hash under it, given back at the end.
class Sha256 {
 public:
  Sha256() {
    EXPECT_TRUE(CryptAcquireContextW(&provider_, nullptr, nullptr, PROV_RSA_AES,
                                     CRYPT_VERIFYCONTEXT));
    EXPECT_TRUE(CryptCreateHash(provider_, CALG_SHA_256, 0, 0, &hash_));
  }
  ~Sha256() {
    EXPECT_TRUE(CryptDestroyHash(hash_));
    EXPECT_TRUE(CryptReleaseContext(provider_, 0));
  }
  HCRYPTHASH hash() const { return hash_; }
  bool Add(const std::string& data) {
    return CryptHashData(hash_, reinterpret_cast<const BYTE*>(data.data()),
                         static_cast<DWORD>(data.size()), 0) == TRUE;
  }
  std::string Value() {
    BYTE value[32];
    DWORD length = sizeof value;
    EXPECT_TRUE(CryptGetHashParam(hash_, HP_HASHVAL, value, &length, 0));
    EXPECT_EQ(length, 32u);
    return Hex(value, length);
  }

 private:
  HCRYPTPROV provider_ = 0;
  HCRYPTHASH hash_ = 0;
};

TEST(Sha256, PublishedDigestsWhateverTheFeeding) {
  const std::string twoBlocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  const std::string million(1000000, 'a');
  struct Case {
    const char* what;
    const std::string& data;
    std::size_t piece;  // bytes per CryptHashData; 0: all at once
    const char* digest;
  };
  const std::string empty;
  const std::string abc = "abc";
  const Case cases[] = {
      {"nothing", empty, 0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", abc, 0, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abc bytewise", abc, 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"two blocks", twoBlocks, 0,
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"two blocks in 7s", twoBlocks, 7,
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"a million a", million, 0,
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {"a million a in 4093s", million, 4093,
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sha256 sha;
    const std::size_t piece = c.piece ? c.piece : c.data.size() + 1;
    for (std::size_t at = 0; at < c.data.size(); at += piece) {
      ASSERT_TRUE(sha.Add(c.data.substr(at, piece)));
    }
    EXPECT_EQ(sha.Value(), c.digest);
  }
}

TEST(Sha256, TheValueEndsTheHashAndReadsAgainTheSame) {
  Sha256 sha;
  ASSERT_TRUE(sha.Add("ab"));
  const std::string first = sha.Value();
  EXPECT_FALSE(sha.Add("c"));
  EXPECT_EQ(GetLastError(), NTE_BAD_HASH_STATE);
  EXPECT_EQ(sha.Value(), first);
  EXPECT_EQ(first, "fb8e20fc2e4c3f248c60c39bd652f3c1347298bb977b8b4d5903b85055620603");
}

TEST(Sha256, SizesAndBuffers) {
  Sha256 sha;
  ASSERT_TRUE(sha.Add("abc"));
  DWORD value = 0;
  DWORD length = sizeof value;
  ASSERT_TRUE(CryptGetHashParam(sha.hash(), HP_HASHSIZE, reinterpret_cast<BYTE*>(&value),
                                &length, 0));
  EXPECT_EQ(value, 32u);
  EXPECT_EQ(length, sizeof(DWORD));
  length = sizeof value;
  ASSERT_TRUE(CryptGetHashParam(sha.hash(), HP_ALGID, reinterpret_cast<BYTE*>(&value),
                                &length, 0));
  EXPECT_EQ(value, CALG_SHA_256);

  // Asking for the size, or offering too little room, ends nothing: data can still be added.
  length = 0;
  EXPECT_TRUE(CryptGetHashParam(sha.hash(), HP_HASHVAL, nullptr, &length, 0));
  EXPECT_EQ(length, 32u);
  BYTE small[31];
  length = sizeof small;
  EXPECT_FALSE(CryptGetHashParam(sha.hash(), HP_HASHVAL, small, &length, 0));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  EXPECT_EQ(length, 32u);
  EXPECT_TRUE(sha.Add("d"));
  EXPECT_EQ(sha.Value(), "88d4266fd4e6338d13b845fcf289579d209c897823b9217da3e161936f031589");

  length = 4;
  EXPECT_FALSE(CryptGetHashParam(sha.hash(), 3, reinterpret_cast<BYTE*>(&value), &length, 0));
  EXPECT_EQ(GetLastError(), NTE_BAD_TYPE);
  EXPECT_FALSE(CryptGetHashParam(sha.hash(), HP_HASHVAL, small, nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(CryptContext, OnlyAVerifyContextOfTheAesType) {
  struct Case {
    const char* what;
    LPCWSTR container;
    LPCWSTR providerName;
    DWORD type;
    DWORD flags;
    DWORD error;
  } cases[] = {
      {"RSA full type", nullptr, nullptr, 1, CRYPT_VERIFYCONTEXT, NTE_PROV_TYPE_NOT_DEF},
      {"no flags: a key container", nullptr, nullptr, PROV_RSA_AES, 0, NTE_BAD_FLAGS},
      {"more flags", nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT | 8, NTE_BAD_FLAGS},
      {"a container", u"box", nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT, NTE_BAD_KEYSET_PARAM},
      {"a provider name", nullptr, u"Other", PROV_RSA_AES, CRYPT_VERIFYCONTEXT,
       NTE_KEYSET_NOT_DEF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HCRYPTPROV provider = 77;
    EXPECT_FALSE(CryptAcquireContextW(&provider, c.container, c.providerName, c.type, c.flags));
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(provider, 0u);
  }
}

TEST(CryptContext, HashesOnlySha256WithoutAKey) {
  HCRYPTPROV provider = 0;
  ASSERT_TRUE(CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES,
                                   CRYPT_VERIFYCONTEXT));
  struct Case {
    const char* what;
    ALG_ID algorithm;
    HCRYPTKEY key;
    DWORD flags;
    DWORD error;
  } cases[] = {
      {"SHA-1", 0x8004, 0, 0, NTE_BAD_ALGID},
      {"MD5", 0x8003, 0, 0, NTE_BAD_ALGID},
      {"a key", CALG_SHA_256, 5, 0, NTE_BAD_KEY},
      {"flags", CALG_SHA_256, 0, 1, NTE_BAD_FLAGS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HCRYPTHASH hash = 77;
    EXPECT_FALSE(CryptCreateHash(provider, c.algorithm, c.key, c.flags, &hash));
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(hash, 0u);
  }
  EXPECT_FALSE(CryptReleaseContext(provider, 1));
  EXPECT_EQ(GetLastError(), NTE_BAD_FLAGS);
  EXPECT_TRUE(CryptReleaseContext(provider, 0));
}

TEST(CryptContext, HandlesGivenBackOrOfTheWrongKindAreRefused) {
  HCRYPTPROV provider = 0;
  ASSERT_TRUE(CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES,
                                   CRYPT_VERIFYCONTEXT));
  HCRYPTHASH hash = 0;
  ASSERT_TRUE(CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash));
  // A context is not a hash, nor a hash a context.
  EXPECT_FALSE(CryptHashData(provider, nullptr, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(CryptDestroyHash(provider));
  EXPECT_FALSE(CryptReleaseContext(hash, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  // The hash outlives its context.
  ASSERT_TRUE(CryptReleaseContext(provider, 0));
  const BYTE abc[] = {'a', 'b', 'c'};
  EXPECT_TRUE(CryptHashData(hash, abc, 3, 0));
  EXPECT_FALSE(CryptHashData(hash, nullptr, 1, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(CryptHashData(hash, abc, 3, 1));
  EXPECT_EQ(GetLastError(), NTE_BAD_FLAGS);
  HCRYPTHASH another = 77;
  EXPECT_FALSE(CryptCreateHash(provider, CALG_SHA_256, 0, 0, &another));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  ASSERT_TRUE(CryptDestroyHash(hash));
  EXPECT_FALSE(CryptHashData(hash, abc, 3, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(CryptDestroyHash(hash));
  EXPECT_FALSE(CryptReleaseContext(provider, 0));
}

}  // namespace
