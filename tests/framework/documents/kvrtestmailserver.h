// What the mail tests' stand-in servers share: a certificate authority made in memory at set-up (no
// key or certificate is checked in), server certificates it issues, and a loopback server that takes
// one session at a time on its own thread over a connection that can turn to TLS (at once or on a
// STARTTLS/STLS command). A session's handler runs on the server thread; results are read by the test
// after the client is done, under the server's mutex.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kvr::test {

struct TTestKeyFree {
  void operator()(EVP_PKEY* Key) const { EVP_PKEY_free(Key); }
  void operator()(X509* Cert) const { X509_free(Cert); }
  void operator()(SSL_CTX* Ctx) const { SSL_CTX_free(Ctx); }
};

// A certificate with its private key, both in PEM.
struct TTestCertificate {
  std::string CertPem, KeyPem;
};

// A throwaway certificate authority: a P-256 key and a self-signed CA certificate, valid for a day.
class TTestCA {
 public:
  explicit TTestCA(const std::string& aCommonName);
  TTestCA(const TTestCA&) = delete;
  TTestCA& operator=(const TTestCA&) = delete;
  // A server certificate for aAltNames (subject alternative names as "DNS:host" or "IP:1.2.3.4",
  // comma separated), signed by this authority.
  TTestCertificate Issue(const std::string& aAltNames) const;
  std::string CertPem() const;
  // Writes the CA certificate as a PEM file (for a client's trust setting).
  void WriteCertFile(const std::string& aPath) const;

 private:
  std::unique_ptr<EVP_PKEY, TTestKeyFree> FKey;
  std::unique_ptr<X509, TTestKeyFree> FCert;
};

// A server TLS context over aCertificate, taking TLS 1.2 and 1.3.
std::unique_ptr<SSL_CTX, TTestKeyFree> NewTestServerTls(const TTestCertificate& aCertificate);

// One client connection of a stand-in: lines in and out, in clear until StartTLS.
class TTestMailConnection {
 public:
  explicit TTestMailConnection(int aSocket) : FSocket(aSocket) {}
  ~TTestMailConnection();
  TTestMailConnection(const TTestMailConnection&) = delete;
  TTestMailConnection& operator=(const TTestMailConnection&) = delete;
  // One line without its CR LF; false at the end of the stream or on an error.
  bool ReadLine(std::string& aLine);
  // Writes aText followed by CR LF.
  bool WriteLine(const std::string& aText);
  // The server side of a TLS handshake; false when the client gave up (a certificate it refused).
  bool StartTLS(SSL_CTX* aContext);
  bool Secure() const { return FSsl != nullptr; }
  // Bytes the client sent before the handshake that are still unread (must be none after STARTTLS).
  bool HasBufferedInput() const { return !FBuffer.empty(); }

 private:
  int FSocket;
  SSL* FSsl = nullptr;
  std::string FBuffer;
};

// A loopback server on 127.0.0.1 (or aAddress) at aPort (0 for an ephemeral port), serving sessions
// one after another until destroyed. Derived classes call Start() from their constructor and Stop()
// from their destructor.
class TTestMailServer {
 public:
  TTestMailServer() = default;
  virtual ~TTestMailServer();
  TTestMailServer(const TTestMailServer&) = delete;
  TTestMailServer& operator=(const TTestMailServer&) = delete;
  // False when the address cannot be bound (a port below 1024 without the right to it).
  bool Start(const std::string& aAddress = "127.0.0.1", uint16_t aPort = 0);
  void Stop();
  uint16_t Port() const { return FPort; }
  const std::string& Address() const { return FAddress; }
  // Sessions accepted so far.
  int32_t Sessions() const { return FSessions.load(); }

 protected:
  virtual void Serve(TTestMailConnection& aConnection, int32_t aSession) = 0;
  std::mutex FMutex;

 private:
  void AcceptLoop();
  int FListen = -1;
  std::atomic<int> FClient{-1};
  std::atomic<bool> FStopping{false};
  std::atomic<int32_t> FSessions{0};
  uint16_t FPort = 0;
  std::string FAddress;
  std::thread FThread;
};

// A loopback address of its own for this process (127.x.y.z by the process id), so that a stand-in on
// a fixed port does not meet another test program's.
std::string TestLoopbackAddress();

}  // namespace kvr::test
