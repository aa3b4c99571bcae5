// SHA-256, Ed25519 and base64 through the CryptoAPI calls: published digests and signatures,
// what a caller may ask of a hash or key, and the refusals the system could meet.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ce/crypt.h"
#include "ce/last_error.h"
#include "test_support/signing_keys.h"

namespace {

// Each byte becomes two lower-case digits, so 0x0b gives "0b"; the buffer's third char is for the
// NUL that snprintf writes.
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
  // Uses EXPECT because gtest's ASSERT macros return from the function, which a constructor
  // doesn't allow. If a call fails, the handle stays 0 or whatever the call left, and later steps
  // report their own failures.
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
  // Feeds one piece and leaves the last-error code for the test to read when the call is refused.
  // The length comes from the string, so a NUL inside the data would be hashed too.
  bool Add(const std::string& data) {
    return CryptHashData(hash_, reinterpret_cast<const BYTE*>(data.data()),
                         static_cast<DWORD>(data.size()), 0) == TRUE;
  }
  // Reads the digest as 64 hex digits. Reading it also ends the hash, so a test must add all its
  // data first; a second read is allowed and gives the same text.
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

// Runs the same message through different piece sizes, since the digest must depend on the bytes
// alone and not on how the calls split them. The 56-byte message needs a second 64-byte block,
// because padding and the length field no longer fit in the first.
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
    // A piece of 0 becomes one more than the data's size, so the loop runs once with everything.
    // The empty message never enters the loop, which makes its digest that of a hash given no data
    // at all.
    const std::size_t piece = c.piece ? c.piece : c.data.size() + 1;
    // In 7s the 56-byte message takes 8 calls. In 4093s the million takes 245, the last with 1308
    // bytes; as 4093 is no multiple of 64, pieces end in the middle of a block.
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
  // The refused "c" must leave no mark: the second read still gives the digest of "ab", not of
  // "abc".
  EXPECT_FALSE(sha.Add("c"));
  EXPECT_EQ(GetLastError(), NTE_BAD_HASH_STATE);
  EXPECT_EQ(sha.Value(), first);
  EXPECT_EQ(first, "fb8e20fc2e4c3f248c60c39bd652f3c1347298bb977b8b4d5903b85055620603");
}

// Walks one hash through its queries in an order that matters: the size and algorithm first, then
// the digest's size, then a buffer too small, and only then more data and the real read, which
// ends the hash.
TEST(Sha256, SizesAndBuffers) {
  Sha256 sha;
  ASSERT_TRUE(sha.Add("abc"));
  DWORD value = 0;
  DWORD length = sizeof value;
  ASSERT_TRUE(CryptGetHashParam(sha.hash(), HP_HASHSIZE, reinterpret_cast<BYTE*>(&value),
                                &length, 0));
  EXPECT_EQ(value, 32u);
  EXPECT_EQ(length, sizeof(DWORD));
  // The length is both input and output, the room offered and then the bytes written or needed, so
  // it is set again before a call that offers a buffer.
  length = sizeof value;
  ASSERT_TRUE(CryptGetHashParam(sha.hash(), HP_ALGID, reinterpret_cast<BYTE*>(&value),
                                &length, 0));
  EXPECT_EQ(value, CALG_SHA_256);

  // Asking for the size, or offering too little room, ends nothing: data can still be added.
  length = 0;
  EXPECT_TRUE(CryptGetHashParam(sha.hash(), HP_HASHVAL, nullptr, &length, 0));
  EXPECT_EQ(length, 32u);
  // One byte short of the 32 needed, the nearest miss. The call reports the full size in length,
  // so a caller can allocate that much and ask again.
  BYTE small[31];
  length = sizeof small;
  EXPECT_FALSE(CryptGetHashParam(sha.hash(), HP_HASHVAL, small, &length, 0));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  EXPECT_EQ(length, 32u);
  EXPECT_TRUE(sha.Add("d"));
  // This is the digest of "abcd". It would differ if either of the two queries before it had
  // finished the hash or changed its state.
  EXPECT_EQ(sha.Value(), "88d4266fd4e6338d13b845fcf289579d209c897823b9217da3e161936f031589");

  length = 4;
  EXPECT_FALSE(CryptGetHashParam(sha.hash(), 3, reinterpret_cast<BYTE*>(&value), &length, 0));
  EXPECT_EQ(GetLastError(), NTE_BAD_TYPE);
  EXPECT_FALSE(CryptGetHashParam(sha.hash(), HP_HASHVAL, small, nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// Each row departs from the accepted call in one argument, so the error code shows which check
// refused it. The accepted call has no container, no provider name, PROV_RSA_AES, and
// CRYPT_VERIFYCONTEXT alone as its flags.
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
    // Starts at a value that isn't 0, so the last check proves the failed call wrote 0 and didn't
    // merely leave the variable alone.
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
  // As with the contexts, one argument is wrong per row. The key 5 names no imported key: a key
  // that isn't 0 is refused with NTE_BAD_KEY here, not with the code for a bad handle.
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
  // A release with flags is refused and must keep the context, otherwise the plain release two
  // lines on would fail.
  EXPECT_FALSE(CryptReleaseContext(provider, 1));
  EXPECT_EQ(GetLastError(), NTE_BAD_FLAGS);
  EXPECT_TRUE(CryptReleaseContext(provider, 0));
}

// Follows a context and a hash through wrong uses, release and reuse. The handles share one table,
// so a number that names a live object is still refused when the object is of another kind.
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
  // The refused release must not take the hash out of the table, as the steps below still feed it
  // data and destroy it.
  EXPECT_FALSE(CryptReleaseContext(hash, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  // The hash outlives its context.
  ASSERT_TRUE(CryptReleaseContext(provider, 0));
  const BYTE abc[] = {'a', 'b', 'c'};
  EXPECT_TRUE(CryptHashData(hash, abc, 3, 0));
  // Null data is refused when the length says there is a byte to read. The hash stays open after
  // this refusal and the next one, and is destroyed normally below.
  EXPECT_FALSE(CryptHashData(hash, nullptr, 1, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(CryptHashData(hash, abc, 3, 1));
  EXPECT_EQ(GetLastError(), NTE_BAD_FLAGS);
  HCRYPTHASH another = 77;
  // The context was released above, so its old number can't start a new hash, even though the hash
  // made under it still works.
  EXPECT_FALSE(CryptCreateHash(provider, CALG_SHA_256, 0, 0, &another));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  ASSERT_TRUE(CryptDestroyHash(hash));
  EXPECT_FALSE(CryptHashData(hash, abc, 3, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // Giving a handle back twice fails the second time, for the hash and for the context alike.
  EXPECT_FALSE(CryptDestroyHash(hash));
  EXPECT_FALSE(CryptReleaseContext(provider, 0));
}

// Turns pairs of digits into bytes, so "d75a" gives 0xd7 and 0x5a. An odd digit at the end is
// dropped, and std::stoi throws on a pair that doesn't start with a hex digit.
std::string FromHex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// Lays the header's bytes before the raw key, 8 + 32 = 40 for a proper key. The defaults make a
// blob that the import accepts, so a test can spoil a single field and leave the others right.
std::string KeyBlob(const std::string& raw, BYTE type = PUBLICKEYBLOB, BYTE version = CUR_BLOB_VERSION,
                    ALG_ID algorithm = CALG_ED25519) {
  const PUBLICKEYSTRUC header{type, version, 0, algorithm};
  return std::string(reinterpret_cast<const char*>(&header), sizeof header) + raw;
}

// A verify context with an Ed25519 message hash in it, given back at the end.
class Ed25519Check {
 public:
  // Gives the message to the hash in one call. An empty message still makes the call, with length
  // 0, and that has to succeed.
  explicit Ed25519Check(const std::string& message) {
    EXPECT_TRUE(CryptAcquireContextW(&provider_, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
    EXPECT_TRUE(CryptCreateHash(provider_, CALG_ED25519, 0, 0, &hash_));
    EXPECT_TRUE(CryptHashData(hash_, reinterpret_cast<const BYTE*>(message.data()), static_cast<DWORD>(message.size()), 0));
  }
  ~Ed25519Check() {
    EXPECT_TRUE(CryptDestroyHash(hash_));
    EXPECT_TRUE(CryptReleaseContext(provider_, 0));
  }
  HCRYPTPROV provider() const { return provider_; }
  HCRYPTHASH hash() const { return hash_; }
  // TRUE or the last-error code of the import or the verification.
  DWORD Verify(const std::string& rawKey, const std::string& signature) {
    // Imports the key afresh on each call and destroys it before returning, so one Ed25519Check
    // can try several keys on the same message. An import that fails returns its code without
    // reaching the verification.
    const std::string blob = KeyBlob(rawKey);
    HCRYPTKEY key = 0;
    if (!CryptImportKey(provider_, reinterpret_cast<const BYTE*>(blob.data()), static_cast<DWORD>(blob.size()), 0, 0, &key)) {
      return GetLastError();
    }
    const BOOL valid = CryptVerifySignatureW(hash_, reinterpret_cast<const BYTE*>(signature.data()),
                                             static_cast<DWORD>(signature.size()), key, nullptr, 0);
    // The code is read before CryptDestroyKey runs, since a later call may overwrite the thread's
    // last error.
    const DWORD error = valid ? TRUE : GetLastError();
    EXPECT_TRUE(CryptDestroyKey(key));
    return error;
  }

 private:
  HCRYPTPROV provider_ = 0;
  HCRYPTHASH hash_ = 0;
};

// RFC 8032's first two test vectors, and each way a signature can fail to fit its message.
TEST(Ed25519, PublishedSignaturesAndWhatBreaksThem) {
  const std::string key1 = FromHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  const std::string sig1 = FromHex(
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
  const std::string key2 = FromHex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
  const std::string sig2 = FromHex(
      "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
  std::string flippedSig = sig2;
  // Byte 40 lies in the second half of the 64, the number S that follows the point R. Its lowest
  // bit turns 0x45 into 0x44, so the length still fits and the refusal has to come from the
  // verification itself.
  flippedSig[40] ^= 0x01;
  // The result is TRUE for a match or else the last-error code. A signature of 63 or 65 bytes gets
  // the same code as one that doesn't match, while a key of 31 or 33 bytes already fails at the
  // import with NTE_BAD_DATA.
  struct Case {
    const char* what;
    std::string message, key, signature;
    DWORD result;
  } cases[] = {
      {"vector 1: the empty message", "", key1, sig1, TRUE},
      {"vector 2: one byte", "\x72", key2, sig2, TRUE},
      {"another message", "\x73", key2, sig2, NTE_BAD_SIGNATURE},
      {"a byte added", std::string("\x72\0", 2), key2, sig2, NTE_BAD_SIGNATURE},
      {"another key", "\x72", key1, sig2, NTE_BAD_SIGNATURE},
      {"a bit of the signature flipped", "\x72", key2, flippedSig, NTE_BAD_SIGNATURE},
      {"the signature a byte short", "\x72", key2, sig2.substr(0, 63), NTE_BAD_SIGNATURE},
      {"the signature a byte long", "\x72", key2, sig2 + "x", NTE_BAD_SIGNATURE},
      {"no signature", "\x72", key2, "", NTE_BAD_SIGNATURE},
      {"a key a byte short", "\x72", key2.substr(0, 31), sig2, NTE_BAD_DATA},
      {"a key a byte long", "\x72", key2 + "x", sig2, NTE_BAD_DATA},
  };
  // Each row gets a new hash, because a checked message takes no more data and couldn't be given
  // the next row's text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ed25519Check check(c.message);
    EXPECT_EQ(check.Verify(c.key, c.signature), c.result);
  }
}

TEST(Ed25519, SignaturesMadeLikeTheOperatorsVerifyAgainstTheirKeyOnly) {
  const testing_support::SigningKey key(1), other(2);
  const std::string message(5000, 'u');
  // Decodes a key's base64 text to its raw bytes. The size goes in as the room, 32, and comes back
  // as the bytes written, so a key of another length would carry through to the blob and fail the
  // import.
  const auto raw = [](const testing_support::SigningKey& k) {
    BYTE bytes[32];
    DWORD size = sizeof bytes;
    const std::string text = k.PublicBase64();
    EXPECT_TRUE(CryptStringToBinaryA(text.c_str(), 0, CRYPT_STRING_BASE64, bytes, &size, nullptr, nullptr));
    return std::string(reinterpret_cast<char*>(bytes), size);
  };
  Ed25519Check check(message);
  // One message, checked against several keys in turn, as a handset with two keys does.
  EXPECT_EQ(check.Verify(raw(other), key.Sign(message)), NTE_BAD_SIGNATURE);
  // Succeeds after the failed try above, so a verification neither uses up the message nor changes
  // it.
  EXPECT_EQ(check.Verify(raw(key), key.Sign(message)), DWORD{TRUE});
  EXPECT_EQ(check.Verify(raw(other), other.Sign(message)), DWORD{TRUE});
  // Checked, the message takes no more data.
  EXPECT_FALSE(CryptHashData(check.hash(), reinterpret_cast<const BYTE*>("x"), 1, 0));
  EXPECT_EQ(GetLastError(), NTE_BAD_HASH_STATE);
}

TEST(Ed25519, KeyBlobsMessagesAndHandlesThatAreRefused) {
  Ed25519Check check("m");
  // Any 32 bytes will do, since this test never expects a signature to verify with them; only the
  // blob's length and header fields matter.
  const std::string raw(32, '\x11');
  // Each of the first three rows spoils one header field of a blob with the right length. The last
  // has 4 bytes, fewer than the header, and must be refused before the fields are read.
  struct Case {
    const char* what;
    std::string blob;
    DWORD error;
  } cases[] = {
      {"a private key blob", KeyBlob(raw, 0x7), NTE_BAD_TYPE},
      {"blob version 1", KeyBlob(raw, PUBLICKEYBLOB, 1), NTE_BAD_VER},
      {"an RSA key", KeyBlob(raw, PUBLICKEYBLOB, CUR_BLOB_VERSION, 0xA400), NTE_BAD_ALGID},
      {"half a header", KeyBlob(raw).substr(0, 4), NTE_BAD_DATA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HCRYPTKEY key = 77;
    EXPECT_FALSE(CryptImportKey(check.provider(), reinterpret_cast<const BYTE*>(c.blob.data()),
                                static_cast<DWORD>(c.blob.size()), 0, 0, &key));
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(key, 0u);
  }
  const std::string blob = KeyBlob(raw);
  const auto* data = reinterpret_cast<const BYTE*>(blob.data());
  HCRYPTKEY key = 0;
  // The 40 is the whole blob, header and key. The same bytes import without the flag just below,
  // so the flag alone causes this refusal.
  EXPECT_FALSE(CryptImportKey(check.provider(), data, 40, 0, 1, &key));
  EXPECT_EQ(GetLastError(), NTE_BAD_FLAGS);
  ASSERT_TRUE(CryptImportKey(check.provider(), data, 40, 0, 0, &key));

  // A SHA-256 hash holds no message to check; a key is no hash, nor a hash a key.
  HCRYPTHASH sha = 0;
  ASSERT_TRUE(CryptCreateHash(check.provider(), CALG_SHA_256, 0, 0, &sha));
  // Of the right length, so the size isn't what gets these calls refused. They fail on a handle,
  // the hash's kind or the description, before the signature's bytes are looked at.
  const BYTE signature[64] = {};
  EXPECT_FALSE(CryptVerifySignatureW(sha, signature, 64, key, nullptr, 0));
  EXPECT_EQ(GetLastError(), NTE_BAD_ALGID);
  EXPECT_FALSE(CryptVerifySignatureW(check.hash(), signature, 64, sha, nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // The hash and the key are both right here, which leaves the description as the only reason to
  // refuse.
  EXPECT_FALSE(CryptVerifySignatureW(check.hash(), signature, 64, key, u"text", 0));
  EXPECT_EQ(GetLastError(), NTE_BAD_FLAGS);
  // Destroying the hash as a key must fail and leave it in the table; the CryptDestroyHash that
  // follows succeeds only if it did.
  EXPECT_FALSE(CryptDestroyKey(sha));
  EXPECT_TRUE(CryptDestroyHash(sha));
  // A message hash has no value to read, only its algorithm.
  DWORD length = 64;
  BYTE value[64];
  // The buffer has room for 64 bytes, so the refusal is about the kind of value asked for and not
  // about its size.
  EXPECT_FALSE(CryptGetHashParam(check.hash(), HP_HASHVAL, value, &length, 0));
  EXPECT_EQ(GetLastError(), NTE_BAD_TYPE);
  length = sizeof(ALG_ID);
  ASSERT_TRUE(CryptGetHashParam(check.hash(), HP_ALGID, value, &length, 0));
  EXPECT_EQ(*reinterpret_cast<ALG_ID*>(value), CALG_ED25519);
  EXPECT_TRUE(CryptDestroyKey(key));
  EXPECT_FALSE(CryptDestroyKey(key));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Fills the message to one byte below the limit, overshoots, then lands exactly on it, so both
// sides of the boundary are covered.
TEST(Ed25519, AMessageLargerThanTheLimitIsRefusedAndKeepsWhatItHad) {
  Ed25519Check check("");
  const std::string almost(CRYPT_ED25519_MESSAGE_MAX - 1, 'a');
  ASSERT_TRUE(CryptHashData(check.hash(), reinterpret_cast<const BYTE*>(almost.data()), static_cast<DWORD>(almost.size()), 0));
  // Two bytes for one free place. The piece is refused whole: had its "b" been kept, the message
  // would be full and the single "b" after it would be refused.
  EXPECT_FALSE(CryptHashData(check.hash(), reinterpret_cast<const BYTE*>("bc"), 2, 0));
  EXPECT_EQ(GetLastError(), NTE_BAD_LEN);
  EXPECT_TRUE(CryptHashData(check.hash(), reinterpret_cast<const BYTE*>("b"), 1, 0));
  const testing_support::SigningKey key(3);
  BYTE raw[32];
  DWORD size = sizeof raw;
  ASSERT_TRUE(CryptStringToBinaryA(key.PublicBase64().c_str(), 0, CRYPT_STRING_BASE64, raw, &size, nullptr, nullptr));
  // The signature covers the first piece and one "b", so it verifies only if the refused "bc" left
  // nothing behind.
  EXPECT_EQ(check.Verify(std::string(reinterpret_cast<char*>(raw), 32), key.Sign(almost + "b")), DWORD{TRUE});
}

// Four characters carry three bytes, and unused low bits must be 0, so a byte string has one
// spelling apart from blanks. In "TWE=" the E is 000100 and its last two bits are 0; in "TWF=" the
// F is 000101, which leaves a 1 over and is refused.
TEST(Base64Text, OneSpellingPerByteStringBlanksAside) {
  struct Case {
    const char* text;
    const char* bytes;  // null: refused with ERROR_INVALID_DATA
  } cases[] = {
      {"", ""},
      {"TWFu", "Man"},
      {"TWE=", "Ma"},
      {"TQ==", "M"},
      {" T W\r\nF u\t\n", "Man"},
      {"TWFuTWE=", "ManMa"},
      {"+/+/", "\xfb\xff\xbf"},
      {"TWF", nullptr},            // a group cut short
      {"TQ=", nullptr},            // padding cut short
      {"T===", nullptr},           // padding in the second place
      {"TWE=TWFu", nullptr},       // data after padding
      {"TW=u", nullptr},           // data inside padding
      {"TWF=", nullptr},           // bits left over after the last byte
      {"TR==", nullptr},
      {"TWFu-_==", nullptr},       // the URL alphabet
      {"TW\x80u", nullptr},
      {"TWFu\v", nullptr},        // a vertical tab is no blank here
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Larger than the longest result, the 5 bytes of "ManMa", so a refusal comes from the text and
    // not from a lack of room.
    BYTE out[16];
    DWORD size = sizeof out;
    // The length 0 has the call read up to the text's NUL.
    const BOOL decoded = CryptStringToBinaryA(c.text, 0, CRYPT_STRING_BASE64, out, &size, nullptr, nullptr);
    if (!c.bytes) {
      EXPECT_FALSE(decoded);
      EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
      continue;
    }
    ASSERT_TRUE(decoded);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), size), c.bytes);
  }
}

TEST(Base64Text, SizesBuffersAndArguments) {
  // The 9s are there to be overwritten: they show that the call fills in both optional outputs, 0
  // for the characters skipped and the format it used.
  DWORD size = 0, skip = 9, flags = 9;
  // A length stops the text before its NUL; a null buffer asks for the size.
  ASSERT_TRUE(CryptStringToBinaryA("TWFuTWFu", 4, CRYPT_STRING_BASE64, nullptr, &size, &skip, &flags));
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(skip, 0u);
  EXPECT_EQ(flags, CRYPT_STRING_BASE64);
  // One byte less than "TWFu" decodes to. As with the digest, the refusal reports the size needed,
  // 3.
  BYTE small[2];
  size = sizeof small;
  EXPECT_FALSE(CryptStringToBinaryA("TWFu", 0, CRYPT_STRING_BASE64, small, &size, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  EXPECT_EQ(size, 3u);
  EXPECT_FALSE(CryptStringToBinaryA("TWFu", 0, 0x2, small, &size, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(CryptStringToBinaryA(nullptr, 4, CRYPT_STRING_BASE64, small, &size, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(CryptStringToBinaryA("TWFu", 0, CRYPT_STRING_BASE64, small, nullptr, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
