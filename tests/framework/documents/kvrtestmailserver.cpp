/*
 * Makes throwaway certificates with OpenSSL and runs a line-based server over IPv4 sockets for the
 * mail tests. An authority signs a server certificate and hands it out as PEM, which is loaded
 * into a TLS context that a connection can switch to in mid-session. Start binds the socket and
 * launches a thread that accepts one client at a time and passes it to the derived class's Serve.
 * Stop, called from another thread, sets a flag, shuts the sockets down to wake that thread and
 * then joins it.
 */
#include "tests/framework/documents/kvrtestmailserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace kvr::test {

namespace {

// Takes ownership of aBio. The bytes are copied before the BIO is freed because Data points into
// its memory.
std::string TestBioText(BIO* aBio) {
  char* Data = nullptr;
  const long Length = BIO_get_mem_data(aBio, &Data);
  std::string Result(Data, static_cast<size_t>(Length));
  BIO_free(aBio);
  return Result;
}

// The context names both certificates because values such as "hash" and "keyid" are computed from
// them, so the subject's key must already be set. X509_add_ext stores a copy, hence the free.
void TestAddExtension(X509* aCert, X509* aIssuer, int aNid, const std::string& aValue) {
  X509V3_CTX Ctx;
  X509V3_set_ctx(&Ctx, aIssuer, aCert, nullptr, nullptr, 0);
  X509_EXTENSION* Ext = X509V3_EXT_conf_nid(nullptr, &Ctx, aNid, aValue.c_str());
  if (Ext == nullptr) throw std::runtime_error("test certificate extension refused: " + aValue);
  X509_add_ext(aCert, Ext, -1);
  X509_EXTENSION_free(Ext);
}

// Returns an unsigned certificate: the caller still has to set the issuer, add the extensions and
// sign.
std::unique_ptr<X509, TTestKeyFree> TestNewCert(EVP_PKEY* aKey, const std::string& aCommonName,
                                                long aSerial) {
  std::unique_ptr<X509, TTestKeyFree> Cert(X509_new());
  // The field counts from zero, so 2 means X.509 version 3, which extensions require.
  X509_set_version(Cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(Cert.get()), aSerial);
  // Starts an hour in the past, so a slightly slow clock does not find the certificate not yet
  // valid.
  X509_gmtime_adj(X509_getm_notBefore(Cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(Cert.get()), 86400);
  X509_set_pubkey(Cert.get(), aKey);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(Cert.get()), "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(aCommonName.c_str()), -1, -1, 0);
  return Cert;
}

std::unique_ptr<EVP_PKEY, TTestKeyFree> TestNewKey() {
  std::unique_ptr<EVP_PKEY, TTestKeyFree> Key(EVP_EC_gen("P-256"));
  if (!Key) throw std::runtime_error("test key not made");
  return Key;
}

}  // namespace

TTestCA::TTestCA(const std::string& aCommonName) : FKey(TestNewKey()) {
  FCert = TestNewCert(FKey.get(), aCommonName, 1);
  X509_set_issuer_name(FCert.get(), X509_get_subject_name(FCert.get()));
  TestAddExtension(FCert.get(), FCert.get(), NID_basic_constraints, "critical,CA:TRUE");
  TestAddExtension(FCert.get(), FCert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  TestAddExtension(FCert.get(), FCert.get(), NID_subject_key_identifier, "hash");
  // Signing comes last because the signature covers every field and extension set above.
  X509_sign(FCert.get(), FKey.get(), EVP_sha256());
}

TTestCertificate TTestCA::Issue(const std::string& aAltNames) const {
  // Shared by all authorities in the process, so no two issued certificates have the same serial.
  // The first gets 101; an authority's own is 1.
  static std::atomic<long> Serial{100};
  std::unique_ptr<EVP_PKEY, TTestKeyFree> Key = TestNewKey();
  std::unique_ptr<X509, TTestKeyFree> Cert = TestNewCert(Key.get(), "mail stand-in", ++Serial);
  X509_set_issuer_name(Cert.get(), X509_get_subject_name(FCert.get()));
  TestAddExtension(Cert.get(), FCert.get(), NID_basic_constraints, "critical,CA:FALSE");
  TestAddExtension(Cert.get(), FCert.get(), NID_key_usage, "critical,digitalSignature");
  TestAddExtension(Cert.get(), FCert.get(), NID_ext_key_usage, "serverAuth");
  TestAddExtension(Cert.get(), FCert.get(), NID_subject_alt_name, aAltNames);
  TestAddExtension(Cert.get(), FCert.get(), NID_subject_key_identifier, "hash");
  // Copies the authority's subject key identifier, so the constructor must have given the
  // authority one.
  TestAddExtension(Cert.get(), FCert.get(), NID_authority_key_identifier, "keyid");
  X509_sign(Cert.get(), FKey.get(), EVP_sha256());
  TTestCertificate Result;
  BIO* CertBio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(CertBio, Cert.get());
  Result.CertPem = TestBioText(CertBio);
  BIO* KeyBio = BIO_new(BIO_s_mem());
  // No cipher is passed, so the key is written unencrypted and can be loaded without a passphrase.
  PEM_write_bio_PrivateKey(KeyBio, Key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  Result.KeyPem = TestBioText(KeyBio);
  return Result;
}

std::string TTestCA::CertPem() const {
  BIO* Bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(Bio, FCert.get());
  return TestBioText(Bio);
}

void TTestCA::WriteCertFile(const std::string& aPath) const {
  std::ofstream(aPath, std::ios::binary) << CertPem();
}

std::unique_ptr<SSL_CTX, TTestKeyFree> NewTestServerTls(const TTestCertificate& aCertificate) {
  std::unique_ptr<SSL_CTX, TTestKeyFree> Ctx(SSL_CTX_new(TLS_server_method()));
  SSL_CTX_set_min_proto_version(Ctx.get(), TLS1_2_VERSION);
  BIO* CertBio = BIO_new_mem_buf(aCertificate.CertPem.data(), static_cast<int>(aCertificate.CertPem.size()));
  X509* Cert = PEM_read_bio_X509(CertBio, nullptr, nullptr, nullptr);
  BIO_free(CertBio);
  BIO* KeyBio = BIO_new_mem_buf(aCertificate.KeyPem.data(), static_cast<int>(aCertificate.KeyPem.size()));
  EVP_PKEY* Key = PEM_read_bio_PrivateKey(KeyBio, nullptr, nullptr, nullptr);
  BIO_free(KeyBio);
  // The certificate goes in first so that OpenSSL checks the key against it: a mismatched pair
  // ends in the exception below. The context keeps its own references, so both objects are freed
  // either way.
  const bool Ok = Cert != nullptr && Key != nullptr && SSL_CTX_use_certificate(Ctx.get(), Cert) == 1 &&
                  SSL_CTX_use_PrivateKey(Ctx.get(), Key) == 1;
  X509_free(Cert);
  EVP_PKEY_free(Key);
  if (!Ok) throw std::runtime_error("test server certificate refused");
  return Ctx;
}

// ---- TTestMailConnection ----

TTestMailConnection::~TTestMailConnection() {
  // Sends the TLS close notice while the socket is still open. Freeing the session does not close
  // the socket, which AcceptLoop does afterwards.
  if (FSsl != nullptr) {
    SSL_shutdown(FSsl);
    SSL_free(FSsl);
  }
}

// Bytes after the first line end stay in FBuffer for the next call: from "NOOP\r\nQUIT\r\n" this
// call gives "NOOP" and the next "QUIT" without reading the socket. A bare LF also ends a line. An
// unfinished line at the end of the stream is not returned.
bool TTestMailConnection::ReadLine(std::string& aLine) {
  for (;;) {
    const size_t End = FBuffer.find('\n');
    if (End != std::string::npos) {
      aLine = FBuffer.substr(0, End);
      if (!aLine.empty() && aLine.back() == '\r') aLine.pop_back();
      FBuffer.erase(0, End + 1);
      return true;
    }
    char Chunk[4096];
    const int Got = FSsl != nullptr ? SSL_read(FSsl, Chunk, sizeof Chunk)
                                    : static_cast<int>(::recv(FSocket, Chunk, sizeof Chunk, 0));
    // Covers a closed connection, an error and the receive timeout alike.
    if (Got <= 0) return false;
    FBuffer.append(Chunk, static_cast<size_t>(Got));
  }
}

bool TTestMailConnection::WriteLine(const std::string& aText) {
  const std::string Line = aText + "\r\n";
  if (FSsl != nullptr)
    return SSL_write(FSsl, Line.data(), static_cast<int>(Line.size())) == static_cast<int>(Line.size());
  // MSG_NOSIGNAL makes a write to a departed client return false instead of killing the test
  // program with SIGPIPE.
  return ::send(FSocket, Line.data(), Line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(Line.size());
}

bool TTestMailConnection::StartTLS(SSL_CTX* aContext) {
  FSsl = SSL_new(aContext);
  SSL_set_fd(FSsl, FSocket);
  if (SSL_accept(FSsl) == 1) return true;
  // Empties this thread's OpenSSL error queue, so that a later session does not read this failure
  // as its own. Resetting FSsl then makes Secure() answer false again.
  ERR_clear_error();
  SSL_free(FSsl);
  FSsl = nullptr;
  return false;
}

// ---- TTestMailServer ----

TTestMailServer::~TTestMailServer() {
  // Does nothing if the derived destructor has already stopped the server, as it must: by now the
  // members that Serve uses are gone.
  Stop();
}

bool TTestMailServer::Start(const std::string& aAddress, uint16_t aPort) {
  FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int One = 1;
  ::setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &One, sizeof One);
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_port = htons(aPort);
  ::inet_pton(AF_INET, aAddress.c_str(), &Address.sin_addr);
  if (::bind(FListen, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0 ||
      ::listen(FListen, 4) != 0) {
    ::close(FListen);
    FListen = -1;
    return false;
  }
  // Reads the address back because with aPort 0 the system has picked the port.
  socklen_t Length = sizeof Address;
  ::getsockname(FListen, reinterpret_cast<sockaddr*>(&Address), &Length);
  FPort = ntohs(Address.sin_port);
  FAddress = aAddress;
  // Started last, since the loop uses FListen at once.
  FThread = std::thread([this] { AcceptLoop(); });
  return true;
}

void TTestMailServer::Stop() {
  if (!FThread.joinable()) return;
  // Set before the shutdown, so that the loop sees it when accept fails and leaves instead of
  // trying again.
  FStopping = true;
  // Wakes a blocked accept, and a session waiting on a client that will say nothing more.
  ::shutdown(FListen, SHUT_RDWR);
  const int Client = FClient.load();
  if (Client >= 0) ::shutdown(Client, SHUT_RDWR);
  // The listening socket is closed only after the join, so the loop cannot call accept on a
  // descriptor number that has been reused.
  FThread.join();
  ::close(FListen);
  FListen = -1;
}

void TTestMailServer::AcceptLoop() {
  while (!FStopping) {
    const int Client = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
    if (Client < 0) {
      if (FStopping) break;
      continue;
    }
    // A client that hangs must not hang the test.
    timeval Timeout{10, 0};
    ::setsockopt(Client, SOL_SOCKET, SO_RCVTIMEO, &Timeout, sizeof Timeout);
    // Replies go out line by line: without this each would wait for the client's delayed ACK.
    const int NoDelay = 1;
    ::setsockopt(Client, IPPROTO_TCP, TCP_NODELAY, &NoDelay, sizeof NoDelay);
    // Lets Stop reach the session that is running.
    FClient = Client;
    const int32_t Session = ++FSessions;
    {
      // The inner scope ends the connection, with its TLS close notice, before the socket is
      // closed.
      TTestMailConnection Connection(Client);
      Serve(Connection, Session);
    }
    // Withdrawn before the close, so a later Stop does not shut down a reused descriptor number.
    FClient = -1;
    ::close(Client);
  }
}

std::string TestLoopbackAddress() {
  const unsigned Id = static_cast<unsigned>(::getpid());
  char Text[32];
  std::snprintf(Text, sizeof Text, "127.%u.%u.%u", 1 + (Id >> 16) % 250, (Id >> 8) & 0xFF,
                1 + (Id & 0xFF) % 254);
  return Text;
}

}  // namespace kvr::test
