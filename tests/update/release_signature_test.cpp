#include <gtest/gtest.h>

#include "update/release_signature.h"
#include "update/trusted_release_keys.h"

using namespace vandry;

namespace {
Ed25519PrivateKey newKey()
{
    auto key = Ed25519PrivateKey::generate();
    EXPECT_TRUE(key.has_value());
    return std::move(*key);
}

Sha256Digest digestOf(std::string_view text)
{
    Sha256 hash;
    hash.update(asBytes(std::string(text)));
    return hash.finish();
}
} // namespace

TEST(ReleaseSignature, RecordLaysOutItsFieldsLittleEndianAndParsesBack)
{
    ReleaseSignature record;
    record.version = 0x00090001;
    record.size = 0x0102030405060708;
    record.sha256.fill(0xAA);
    record.signer.fill(0xBB);
    record.signature.fill(0xCC);
    const auto bytes = encodeReleaseSignature(record);
    ASSERT_EQ(bytes.size(), kReleaseSignatureBytes);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "VNDRYSIG");
    EXPECT_EQ((std::vector<std::uint8_t>(bytes.begin() + 8, bytes.begin() + 20)),
              (std::vector<std::uint8_t>{0x01, 0x00, 0x09, 0x00, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}));
    EXPECT_EQ(bytes[20], 0xAA);
    EXPECT_EQ(bytes[51], 0xAA);
    EXPECT_EQ(bytes[52], 0xBB);
    EXPECT_EQ(bytes[83], 0xBB);
    EXPECT_EQ(bytes[84], 0xCC);
    EXPECT_EQ(encodeReleaseStatement(record).size(), kReleaseStatementBytes);
    EXPECT_EQ(parseReleaseSignature(bytes), record);
}

TEST(ReleaseSignature, AnyOtherLengthOrMagicIsNoSignature)
{
    auto bytes = encodeReleaseSignature({});
    auto longer = bytes;
    longer.push_back(0);
    EXPECT_FALSE(parseReleaseSignature(longer));
    EXPECT_FALSE(parseReleaseSignature(ByteSpan(bytes).first(bytes.size() - 1)));
    EXPECT_FALSE(parseReleaseSignature({}));
    bytes[0] = 'W';
    EXPECT_FALSE(parseReleaseSignature(bytes));
}

TEST(ReleaseSignature, HoldsOnlyForTheSignedVersionSizeAndHash)
{
    const auto key = newKey();
    const auto signed_ = signRelease(key, 0x00090001, 1234, digestOf("release"));
    ASSERT_TRUE(signed_);
    EXPECT_EQ(signed_->signer, key.publicKey());
    EXPECT_TRUE(signatureHolds(*signed_));
    EXPECT_TRUE(signatureHolds(*parseReleaseSignature(encodeReleaseSignature(*signed_))));

    auto changed = *signed_;
    changed.version = 0x00090002;
    EXPECT_FALSE(signatureHolds(changed));
    changed = *signed_;
    changed.size = 1235;
    EXPECT_FALSE(signatureHolds(changed));
    changed = *signed_;
    changed.sha256 = digestOf("other");
    EXPECT_FALSE(signatureHolds(changed));
    changed = *signed_;
    changed.signer = newKey().publicKey();
    EXPECT_FALSE(signatureHolds(changed));
    changed = *signed_;
    changed.signature[10] ^= 1;
    EXPECT_FALSE(signatureHolds(changed));
}

TEST(ReleaseSignature, PrivateKeyRoundTripsThroughPem)
{
    const auto key = newKey();
    const auto again = Ed25519PrivateKey::fromPem(key.toPem());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->publicKey(), key.publicKey());
    EXPECT_FALSE(Ed25519PrivateKey::fromPem("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"));
    EXPECT_FALSE(Ed25519PrivateKey::fromPem(""));
}

TEST(ReleaseSignature, VersionsAreFourNumbersFrom0To255)
{
    EXPECT_EQ(parseReleaseVersion("0.9.0.1"), 0x00090001u);
    EXPECT_EQ(parseReleaseVersion("255.255.255.255"), 0xFFFFFFFFu);
    for (const char* bad :
         {"", "1.2.3", "1.2.3.4.", "1.2.3.256", "1..2.3", " 1.2.3.4", "1.2.3.4 ", "a.b.c.d", "1.2.3.-4", "1.2.3.0004"})
        EXPECT_FALSE(parseReleaseVersion(bad)) << bad;
    EXPECT_EQ(releaseVersionText(0x01020304), "1.2.3.4");
}

TEST(TrustedReleaseKeys, ProjectKeyFirstThenTheProfilesWellFormedKeys)
{
    const auto a = newKey().publicKey();
    const auto b = newKey().publicKey();
    const auto trusted =
        trustedReleaseKeys(publicKeyText(a) + ", nonsense " + publicKeyText(b).substr(1) + "\n" + publicKeyText(b));
    ASSERT_EQ(trusted.keys.size(), 3u);
    EXPECT_EQ(trusted.keys[0], projectReleaseKey());
    EXPECT_EQ(trusted.keys[1], a);
    EXPECT_EQ(trusted.keys[2], b);
    EXPECT_EQ(trusted.ignored.size(), 2u);
    EXPECT_EQ(trustedReleaseKeys("").keys.size(), 1u);
    EXPECT_EQ(parsePublicKeyText(" " + publicKeyText(a) + "\n"), a);
    EXPECT_FALSE(parsePublicKeyText(publicKeyText(a) + "0"));
    EXPECT_FALSE(parsePublicKeyText(std::string(64, 'g')));
}
