#pragma once
// The local cloud: a server of ours on 127.0.0.1, one plain HTTP and one
// HTTPS port (a build-time authority signs its 127.0.0.1 certificate), on a
// thread of its own. It answers each request with the reply set for its
// path (or for its full address, for requests the cloud client's test route
// brings here), else a file of its static folder, else 404; and it logs
// every request it receives.
//
//   CloudFixture cloud;
//   cloud.setReply("/qv_suite/get_conf_updates", CloudReply::of(R"({"ok":1})").withCoding("gzip"));
//   ... point the client at cloud.httpsBase() ...
//   ASSERT_TRUE(cloud.waitForRequests(1));
//   EXPECT_EQ(cloud.requests()[0].header("x_oem"), "vyn");

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using CloudFields = std::vector<std::pair<std::string, std::string>>;

// A canned reply.
struct CloudReply {
    int status = 200;
    CloudFields headers; // sent as given, after Content-Length
    std::string body;
    // Content codings applied to the body in this order and named in
    // Content-Encoding ("gzip", "deflate", "br", or a list: "gzip, br").
    std::string coding;
    std::string redirect; // Location (status 302 unless status is a 3xx)
    bool hang = false; // read the request, never answer
    bool close = false; // close the connection without an answer
    // How many bytes of the body go out; the connection then stays open
    // with the rest never sent (a server that stalls mid-body).
    size_t sent = std::string::npos;
    // How long the body waits after the headers went out (a slow server).
    std::chrono::milliseconds bodyDelay { 0 };

    static CloudReply of(std::string body, int status = 200)
    {
        CloudReply r;
        r.body = std::move(body);
        r.status = status;
        return r;
    }
    static CloudReply redirectTo(std::string location, int status = 302)
    {
        CloudReply r;
        r.redirect = std::move(location);
        r.status = status;
        return r;
    }
    static CloudReply hanging()
    {
        CloudReply r;
        r.hang = true;
        return r;
    }
    static CloudReply closing()
    {
        CloudReply r;
        r.close = true;
        return r;
    }
    CloudReply& withCoding(std::string c)
    {
        coding = std::move(c);
        return *this;
    }
    CloudReply& cutAt(size_t bytes)
    {
        sent = bytes;
        return *this;
    }
    CloudReply& delayBody(std::chrono::milliseconds delay)
    {
        bodyDelay = delay;
        return *this;
    }
    CloudReply& withHeader(std::string name, std::string value)
    {
        headers.emplace_back(std::move(name), std::move(value));
        return *this;
    }
};

// A request as the fixture received it.
struct CloudRequest {
    std::string method;
    std::string url; // scheme://host:port + path + query (the original address of a routed request)
    std::string path; // without the query
    std::string query; // without "?"
    CloudFields headers; // in the order they came
    std::string body;
    bool tls = false;

    // A header's value (name without regard to case); empty when absent.
    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const;
    // The items of a form body (application/x-www-form-urlencoded) or, for
    // a request without a body, of its query, decoded, in order.
    // Multipart bodies give each part's name and data.
    CloudFields fields() const;
    // The header lines of the multipart part of that name; empty when none.
    std::string partHeaders(const std::string& name) const;
};

class CloudFixture {
public:
    // Listens on free ports of 127.0.0.1 (or the ports given, 0 for any).
    explicit CloudFixture(int httpPort = 0, int httpsPort = 0);
    ~CloudFixture();
    CloudFixture(const CloudFixture&) = delete;
    CloudFixture& operator=(const CloudFixture&) = delete;

    // Whether both ports listen.
    bool ok() const;
    std::string httpBase() const; // "http://127.0.0.1:PORT"
    std::string httpsBase() const; // "https://127.0.0.1:PORT"
    // The PEM file of the authority that signed the fixture's certificate.
    static std::string authorityFile();

    // The reply for a path ("/get_cfg_info") or a full address without its
    // query ("https://cdn.example/game.cfg"); replaces an earlier one.
    void setReply(const std::string& key, CloudReply reply);
    // The reply for requests routed by the cloud client whose number
    // ("X-Kbo-Test-Seq") is at least fromSeq: a request gets the latest such
    // reply that was set before it was made (404 when none was).
    void setReplyFrom(const std::string& key, uint64_t fromSeq, CloudReply reply);
    // A script for a key (as for setReply): each request on it takes the
    // next reply of the list, and the last one answers every request after
    // it. A script comes before the key's other replies; a new one replaces
    // the old, an empty list takes it away.
    void setReplySequence(const std::string& key, std::vector<CloudReply> replies);
    void clearReplies(); // scripts too
    // Closes every connection left hanging ("hang", or a body cut short):
    // each of those requests then fails. Returns before they are closed.
    void closeHung();
    // Files under root answer GETs of their path that have no reply.
    void setStaticRoot(const std::string& root);
    // Loads a reply folder: DIR/replies.json, an object of keys as for
    // setReply, each {"status", "headers": {name: value}, "body" (text) or
    // "bodyFile" (a file of DIR), "coding", "redirect", "hang", "close"};
    // "{{base}}" in a body becomes httpsBase(), "{{httpBase}}" httpBase().
    // "{{sealed:FILE}}" becomes FILE of DIR (its own bases replaced) sealed
    // with the reply's "sealKey" (cloudSeal), as the cloud sends a field
    // only the player may read. DIR/static is the static root when it
    // exists. 0, or -1 (logged) when the folder has another form.
    int loadFolder(const std::string& dir);
    // Every request from now on is also appended to this file, one JSON
    // object a line (method, url, headers, body).
    void setLogFile(const std::string& path);

    std::vector<CloudRequest> requests() const;
    // Waits until at least n requests are logged.
    bool waitForRequests(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    void clearRequests();

    struct State;

private:
    std::shared_ptr<State> state_;
};

// Coding helpers, also for tests that build bodies of their own.
std::string cloudGzip(const std::string& data); // RFC 1952
std::string cloudDeflate(const std::string& data); // RFC 1950 (zlib format)
std::string cloudBrotli(const std::string& data);
// Base64 of a random 16-byte IV followed by plain in AES-256-CBC (PKCS #7
// padding) under the SHA-256 digest of passphrase.
std::string cloudSeal(const std::string& plain, const std::string& passphrase);
