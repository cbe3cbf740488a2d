// A TLS relay between the library and the reference server that keeps every byte the library
// sent, decrypted: the far end for packet members the server checks but does not keep (the
// opening packet's "ex" and "ftntoken"). Both legs verify TLS: the library checks this
// relay's certificate against the test's CA, the relay the server's against the server's CA.
using System;
using System.Collections.Generic;
using System.IO;
using System.Net;
using System.Net.Security;
using System.Net.Sockets;
using System.Security.Cryptography.X509Certificates;
using System.Threading;

internal sealed class RecordingRelay : IDisposable
{
    private const int IdleMs = 60000;  // bounds every read of either leg
    private readonly TcpListener listener = new TcpListener(IPAddress.Loopback, 0);
    private readonly X509Certificate2 certificate;
    private readonly X509Certificate2 upstreamCa;
    private readonly int upstreamPort;
    private readonly object sentLock = new object();  // guards sent and open
    private readonly MemoryStream sent = new MemoryStream();
    private readonly List<IDisposable> open = new List<IDisposable>();
    private readonly Thread acceptor;

    // pkcs12: this relay's certificate with its key (no password); upstreamCaPem: the CA
    // the server's certificate must chain to.
    public RecordingRelay(int upstreamPort, string pkcs12, string upstreamCaPem)
    {
        this.upstreamPort = upstreamPort;
        certificate = new X509Certificate2(pkcs12, "");
        upstreamCa = new X509Certificate2(upstreamCaPem);
        listener.Start();
        acceptor = new Thread(Accept) { IsBackground = true };
        acceptor.Start();
    }

    public string Host
    {
        get { return "127.0.0.1:" + ((IPEndPoint)listener.LocalEndpoint).Port; }
    }

    // Everything the library sent so far, in arrival order (connections interleaved by chunk).
    public byte[] Sent()
    {
        lock (sentLock) return sent.ToArray();
    }

    public void Dispose()
    {
        listener.Stop();
        lock (sentLock)
        {
            foreach (var d in open)
                try { d.Dispose(); } catch (Exception) { }
            open.Clear();
        }
        acceptor.Join(10000);
    }

    private void Accept()
    {
        while (true)
        {
            TcpClient downstream;
            try { downstream = listener.AcceptTcpClient(); }
            catch (Exception) { return; }  // stopped
            new Thread(() => Relay(downstream)) { IsBackground = true }.Start();
        }
    }

    private bool TrustedUpstream(object sender, X509Certificate cert, X509Chain unused,
                                 SslPolicyErrors errors)
    {
        if ((errors & (SslPolicyErrors.RemoteCertificateNotAvailable |
                       SslPolicyErrors.RemoteCertificateNameMismatch)) != 0)
            return false;
        using (var chain = new X509Chain())
        {
            chain.ChainPolicy.RevocationMode = X509RevocationMode.NoCheck;
            chain.ChainPolicy.VerificationFlags = X509VerificationFlags.AllowUnknownCertificateAuthority;
            chain.ChainPolicy.ExtraStore.Add(upstreamCa);
            if (!chain.Build(new X509Certificate2(cert))) return false;
            var root = chain.ChainElements[chain.ChainElements.Count - 1].Certificate;
            return root.Thumbprint == upstreamCa.Thumbprint;
        }
    }

    private void Relay(TcpClient downstream)
    {
        var upstream = new TcpClient();
        lock (sentLock)
        {
            open.Add(downstream);
            open.Add(upstream);
        }
        try
        {
            downstream.ReceiveTimeout = downstream.SendTimeout = IdleMs;
            var library = new SslStream(downstream.GetStream());
            library.AuthenticateAsServer(certificate);
            upstream.Connect(IPAddress.Loopback, upstreamPort);
            upstream.ReceiveTimeout = upstream.SendTimeout = IdleMs;
            var server = new SslStream(upstream.GetStream(), false, TrustedUpstream);
            server.AuthenticateAsClient("127.0.0.1");
            var back = new Thread(() => Pump(server, library, false)) { IsBackground = true };
            back.Start();
            Pump(library, server, true);
            back.Join(IdleMs);
        }
        catch (Exception) { }  // the test sees the upload fail
        finally
        {
            downstream.Close();
            upstream.Close();
        }
    }

    private void Pump(Stream from, Stream to, bool record)
    {
        var buffer = new byte[65536];
        try
        {
            int n;
            while ((n = from.Read(buffer, 0, buffer.Length)) > 0)
            {
                if (record) lock (sentLock) sent.Write(buffer, 0, n);
                to.Write(buffer, 0, n);
                to.Flush();
            }
        }
        catch (Exception) { }
        finally
        {
            // One side ended: end the other, so neither thread waits out its idle limit.
            try { from.Close(); } catch (Exception) { }
            try { to.Close(); } catch (Exception) { }
        }
    }
}
