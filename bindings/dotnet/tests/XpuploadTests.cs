// Tests of the C# binding on Mono against the reference server, which the runner
// (tests/support/xp_refserver.py exec) starts and names in XPUPLOAD_TEST_HOST, _CA, _DATA and
// _SECRET. Each upload is checked against the server's stored copy.
// Usage: mono XpuploadTests.exe PATH_OF_THE_XPUPLOAD_TOOL [PATH_OF_THE_REFERENCE_SERVER]
// (the server defaults to the tool's build: BUILD/bin/xpupload -> BUILD/server/xpupload-server)
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Net;
using System.Net.Sockets;
using System.Security.Cryptography;
using System.Text;
using System.Text.RegularExpressions;
using System.Threading;
using System.Web.Script.Serialization;
using Xpupload;

internal static class XpuploadTests
{
    private const int Block = 524288;
    private const long Uin = 535353;
    private static readonly TimeSpan Long = TimeSpan.FromSeconds(60);
    private static string host, ca, dataDir, secret, tool, serverBin, work;
    private static XpUploadClient client;
    private static Func<string, Stream> defaultOpener;
    private static int passed, failed;

    private static int Main(string[] args)
    {
        if (args.Length > 0 && args[0] == IdentityChildFlag) return IdentityChild(args);
        host = Environment.GetEnvironmentVariable("XPUPLOAD_TEST_HOST");
        ca = Environment.GetEnvironmentVariable("XPUPLOAD_TEST_CA");
        dataDir = Environment.GetEnvironmentVariable("XPUPLOAD_TEST_DATA");
        secret = Environment.GetEnvironmentVariable("XPUPLOAD_TEST_SECRET");
        tool = args.Length > 0 ? args[0] : "xpupload";
        serverBin = args.Length > 1 ? args[1]
            : Path.Combine(Path.GetDirectoryName(Path.GetDirectoryName(Path.GetFullPath(tool))),
                           "server", "xpupload-server");
        if (host == null || ca == null || dataDir == null || secret == null)
        {
            Console.Error.WriteLine("run under tests/support/xp_refserver.py exec");
            return 2;
        }
        work = Path.Combine(Path.GetTempPath(), "xpcs-" + Guid.NewGuid().ToString("N"));
        Directory.CreateDirectory(work);
        try
        {
            client = new XpUploadClient(configDir: work, appVersion: "1.0.0", platformName: "mono");
            defaultOpener = client.FileOpener;
            client.Settings.ReportHost =
                Environment.GetEnvironmentVariable("XPUPLOAD_TEST_REPORT_HOST");
            client.Settings.CaFile = ca;
            // Before any setting the tests make: what a host gets by default.
            Run("ShippedDefaults", ShippedDefaults);
            client.Settings.UploadHost = host;
            client.Settings.English = true;
            Run("UploadReportsProgressAndTheServerStoresTheFile", UploadWithProgress);
            Run("RefusedKeyArrivesWithTheServersCode", RefusedKey);
            Run("ConnectFailureIsNamedInEitherLanguage", ConnectFailure);
            Run("CancelEndsTheUploadWithExactlyOneCancel", Cancel);
            Run("HashingEqualsTheTools", Hashing);
            Run("FailingReadFailsTheUploadAndTheHashing", FailingRead);
            Run("RateLimitHoldsAnUploadBack", RateLimit);
            Run("CodesAreTheHeadersAndTheLibraryNamesThem", Codes);
            Run("StructCopiesLieAsTheHeaderLaysThemOut", StructLayouts);
            Run("RateMeterMeasuresTheWindowFromByteCounts", RateMeterRows);
            Run("UploadAsyncHashesUploadsAndEndsAtTheFullSize", UploadAsyncWithProgress);
            Run("UploadWithoutLibraryReportsStillGetsItsFinalReport", FinalReportWithoutAny);
            Run("UploadAsyncCancelledByItsToken", UploadAsyncCancelled);
            Run("LocalFileFailuresAreDotNetExceptionsWithTheErrno", LocalFileFailures);
            Run("CertificateAndCaFileFailuresNameTheirCause", TlsCauses);
            Run("ExpiredAndOtherNameCertificatesNameTheFailedCheck", CertificateChecks);
            Run("CodesDescribedInBothLanguagesNeverBusyForALocalCause", Describe);
            Run("LogLevelKeepsLinesAboveItAway", LogLevel);
            Run("TaskValuesArriveInTheStatisticsRecord", TaskValuesAtTheReportEndpoint);
            Run("ReportFieldsEachArriveInTheirOwnMember", ReportFieldsAtTheReportEndpoint);
            Run("TheProxysFourPartsEachReachTheProxy", ProxyParts);
            Run("OpeningPacketCarriesExServerIpAndFtnType", OpeningPacketCarriesExServerIpAndFtnType);
            Run("ClientIdentityReachesThePacketsAndTheStatistics",
                ClientIdentityReachesThePacketsAndTheStatistics);
            Run("DisposeStopsTheUploadsInFlight", DisposeWithWorkInFlight);  // last: it is fini
        }
        finally
        {
            try { Directory.Delete(work, true); } catch (Exception) { }
        }
        Console.WriteLine("{0} passed, {1} failed", passed, failed);
        // A plain return: the client ends the wait Mono would make for the library's threads.
        return failed == 0 ? 0 : 1;
    }

    private static void Run(string name, Action test)
    {
        try
        {
            test();
            passed++;
            Console.WriteLine("ok   " + name);
        }
        catch (Exception e)
        {
            failed++;
            Console.WriteLine("FAIL " + name + ": " + e);
        }
        finally
        {
            client.Settings.RateLimit = 0;
            client.FileOpener = defaultOpener;
        }
    }

    // The binding's copies of the C structs against the compiled header: the program named by
    // XPUPLOAD_TEST_STRUCT_LAYOUT (tests/support/struct_layout.c, built by the runner) prints
    // "STRUCT size N" and "STRUCT MEMBER OFFSET" lines. The header's snake_case names are the
    // binding's PascalCase ones (struct_size: StructSize).
    private static void StructLayouts()
    {
        string program = Environment.GetEnvironmentVariable("XPUPLOAD_TEST_STRUCT_LAYOUT");
        Check(program != null && File.Exists(program), "XPUPLOAD_TEST_STRUCT_LAYOUT names the layout program");
        var info = new ProcessStartInfo(program) { UseShellExecute = false, RedirectStandardOutput = true };
        var sizes = new Dictionary<string, int>();
        var members = new Dictionary<string, List<KeyValuePair<string, int>>>();
        using (var run = Process.Start(info))
        {
            string output = run.StandardOutput.ReadToEnd();
            Check(run.WaitForExit(60000) && run.ExitCode == 0, "the layout program ran");
            foreach (string line in output.Split(new[] { '\n' }, StringSplitOptions.RemoveEmptyEntries))
            {
                string[] part = line.Split(' ');
                if (!members.ContainsKey(part[0])) members[part[0]] = new List<KeyValuePair<string, int>>();
                if (part[1] == "size") sizes[part[0]] = int.Parse(part[2]);
                else members[part[0]].Add(new KeyValuePair<string, int>(PascalCase(part[1]), int.Parse(part[2])));
            }
        }
        // The binding copies three; it never sends statistics records of its own.
        var copies = new Dictionary<string, string> {
            { "xpupload_task_details", "Xpupload.Native+TaskDetails" },
            { "xpupload_callbacks", "Xpupload.Native+Callbacks" },
            { "xpupload_task_params", "Xpupload.Native+TaskParams" },
        };
        var assembly = typeof(XpUploadClient).Assembly;
        foreach (var copy in copies)
        {
            Type type = assembly.GetType(copy.Value, true);
            Check(sizes.ContainsKey(copy.Key), "the header has " + copy.Key);
            Equal(sizes[copy.Key], System.Runtime.InteropServices.Marshal.SizeOf(type), copy.Value + " size");
            var fields = type.GetFields(System.Reflection.BindingFlags.Instance |
                                        System.Reflection.BindingFlags.Public |
                                        System.Reflection.BindingFlags.NonPublic)
                             .OrderBy(f => System.Runtime.InteropServices.Marshal.OffsetOf(type, f.Name).ToInt64())
                             .Select(f => new KeyValuePair<string, int>(
                                 f.Name, (int)System.Runtime.InteropServices.Marshal.OffsetOf(type, f.Name)))
                             .ToList();
            Equal(string.Join(" ", members[copy.Key]), string.Join(" ", fields), copy.Value + " members and offsets");
        }
    }

    private static string PascalCase(string snake)
    {
        return string.Concat(snake.Split('_').Select(w => char.ToUpperInvariant(w[0]) + w.Substring(1)));
    }

    private static void Check(bool condition, string what)
    {
        if (!condition) throw new Exception("expected: " + what);
    }

    private static void Equal<T>(T expected, T actual, string what)
    {
        if (!EqualityComparer<T>.Default.Equals(expected, actual))
            throw new Exception(string.Format("{0}: expected {1}, got {2}", what, expected,
                                              actual));
    }

    // ---- the server's side ----

    private static string Hex(byte[] bytes)
    {
        var sb = new StringBuilder();
        foreach (var b in bytes) sb.Append(b.ToString("x2"));
        return sb.ToString();
    }

    private static string Sha1Hex(string path)
    {
        using (var sha = SHA1.Create())
        using (var f = File.OpenRead(path)) return Hex(sha.ComputeHash(f));
    }

    private static string KeyFor(string path) { return KeyForUin(Uin, path); }

    private static string KeyForUin(long uin, string path)
    {
        using (var h = new HMACSHA256(Encoding.UTF8.GetBytes(secret)))
            return Hex(h.ComputeHash(Encoding.UTF8.GetBytes(uin + ":" + Sha1Hex(path))));
    }

    private static bool Stored(string path)
    {
        var stored = Path.Combine(dataDir, "store", Sha1Hex(path));
        return File.Exists(stored) &&
               File.ReadAllBytes(stored).SequenceEqual(File.ReadAllBytes(path));
    }

    private static readonly Random random = new Random();

    private static string MakeFile(int size)
    {
        var path = Path.Combine(work, Guid.NewGuid().ToString("N") + ".bin");
        var bytes = new byte[size];
        lock (random) random.NextBytes(bytes);
        File.WriteAllBytes(path, bytes);
        return path;
    }

    private static int ClosedPort()
    {
        var l = new TcpListener(IPAddress.Loopback, 0);
        l.Start();
        int port = ((IPEndPoint)l.LocalEndpoint).Port;
        l.Stop();
        return port;
    }

    private static UploadException Failure(Upload upload)
    {
        try
        {
            upload.Wait(Long);
        }
        catch (UploadException e)
        {
            return e;
        }
        throw new Exception("the upload did not fail");
    }

    // ---- tests ----

    private static void ShippedDefaults()
    {
        Equal(false, client.Settings.TestUploadEnv, "test upload path by default");
        client.Settings.UploadHost = "127.0.0.1:" + ClosedPort();
        var e = Failure(client.StartUpload(MakeFile(1000), Uin, "k"));
        Equal("无法连接到服务器", e.LibraryMessage, "the default language's message");
        // No cap by default: 8 MiB in well under the 16 s a 512 KiB/s cap would take.
        client.Settings.UploadHost = host;
        var path = MakeFile(16 * Block);
        var clock = Stopwatch.StartNew();
        Check(client.StartUpload(path, Uin, KeyFor(path)).Wait(Long), "uploaded");
        Check(clock.Elapsed < TimeSpan.FromSeconds(8), "no rate limit by default");
    }

    private static void UploadWithProgress()
    {
        var path = MakeFile(3 * Block + 1000);
        client.Settings.RateLimit = 2 * 1024 * 1024;  // several progress reports
        var reports = new List<UploadProgressEventArgs>();
        var threads = new HashSet<int>();
        var upload = client.CreateUpload(path, Uin, KeyFor(path));
        upload.Progress += (s, e) => {
            lock (reports) { reports.Add(e); threads.Add(Thread.CurrentThread.ManagedThreadId); }
        };
        int finished = 0;
        upload.Finished += (s, e) => { if (e.Error == null) Interlocked.Increment(ref finished); };
        upload.Start();
        // The callbacks stay rooted whatever the collector does meanwhile.
        while (!upload.Completion.IsCompleted)
        {
            GC.Collect();
            GC.WaitForPendingFinalizers();
            Thread.Sleep(20);
        }
        Check(upload.Wait(Long), "uploaded");
        Check(Stored(path), "the server's stored copy matches");
        Check(reports.Count > 0, "progress reports");
        Check(!threads.Contains(Thread.CurrentThread.ManagedThreadId),
              "progress on a library thread");
        Check(reports.All(r => r.FileSize == 3 * Block + 1000), "file size in every report");
        // Each figure in its own place: the reference server keeps flow state 0, where the
        // library reports no extra speed and never a speed of 10 B/s or less.
        Check(reports.All(r => r.FlowState == 0 && r.ExSpeed == 0), "flow state 0, no extra speed");
        Check(reports.All(r => r.Speed > 10), "the library's speed above 10 B/s in every report");
        Check(reports.All(r => r.GainSpeed > 0), "a gain speed in every report");
        // The gain speed is a tenth of the speed, or what the speed test measured above it
        // (one figure for the whole upload): speed and gain in each other's place fit neither.
        Check(reports.Where(r => r.GainSpeed != r.Speed / 10)
                     .Select(r => r.GainSpeed + r.Speed).Distinct().Count() <= 1,
              "gain speed = speed / 10, or the speed test's figure - speed");
        // 2 MiB/s is above 150 % of the 204800 B/s the library assumes when the server gives
        // no limit, so it reports 204800 x 96..103 % instead (the speed gained is a tenth).
        Check(reports.Any(r => r.Speed >= 196608 && r.Speed <= 210944),
              "the library's capped speed, as it gave it: " +
              string.Join(" ", reports.Select(r => r.Speed)));
        var uploaded = reports.Select(r => r.Uploaded).ToList();
        Check(uploaded.SequenceEqual(uploaded.OrderBy(u => u)), "uploaded never goes back");
        Check(uploaded.Last() > 0 && uploaded.Last() <= 3 * Block + 1000,
              "uploaded within the file");
        Equal(1, finished, "Finished events");
        Equal(1, upload.FinalCallbacks, "final callbacks");
        var deadline = DateTime.UtcNow.AddSeconds(10);
        while (client.OpenFiles != 0 && DateTime.UtcNow < deadline) Thread.Sleep(20);
        Equal(0, client.OpenFiles, "file objects handed back");
    }

    private static void RefusedKey()
    {
        var path = MakeFile(Block + 5);
        var e = Failure(client.StartUpload(path, Uin, new string('0', 64)));
        Equal(40002, (int)e.Code, "the reference server's wrong-key code");
        Equal(null, e.CodeName, "a server's refusal has no library name");
        Equal("upload key refused", e.ServerMessage, "the server's own text");
        Check(e.Message.Contains("upload key refused"), "the message carries it: " + e.Message);
        Check(!e.Message.Contains("busy"), "never \"server is busy\": " + e.Message);
        Check(!Stored(path), "nothing stored");
    }

    private static void ConnectFailure()
    {
        try
        {
            foreach (var english in new[] { true, false })
            {
                client.Settings.UploadHost = "127.0.0.1:" + ClosedPort();
                client.Settings.English = english;
                var e = Failure(client.StartUpload(MakeFile(1000), Uin, "k"));
                Equal(ErrorCode.ErrConnect, e.Code, "code");
                Equal("XPUPLOAD_ERR_CONNECT", e.CodeName, "name");
                Equal(english ? "Failed to connect to host or proxy" : "无法连接到服务器",
                      e.LibraryMessage, "message");
            }
        }
        finally
        {
            client.Settings.UploadHost = host;
            client.Settings.English = true;
        }
    }

    private static void Cancel()
    {
        var path = MakeFile(8 * Block);
        client.Settings.RateLimit = 256 * 1024;
        var moving = new ManualResetEventSlim();
        int stops = 0, finishes = 0, strays = client.StrayFinalCallbacks;
        var upload = client.CreateUpload(path, Uin, KeyFor(path));
        upload.Progress += (s, e) => moving.Set();
        int oldStops = 0;
        upload.Canceled += (s, e) => Interlocked.Increment(ref stops);
#pragma warning disable 618
        upload.Stopped += (s, e) => Interlocked.Increment(ref oldStops);  // the obsolete name
#pragma warning restore 618
        upload.Finished += (s, e) => Interlocked.Increment(ref finishes);
        upload.Start();
        Check(moving.Wait(TimeSpan.FromSeconds(30)), "progress before the stop");
        upload.Cancel();
        try
        {
            upload.Wait(Long);
            throw new Exception("the upload was not stopped");
        }
        catch (OperationCanceledException) { }
        Check(upload.Completion.IsCanceled, "Completion is cancelled");
        upload.Cancel();  // ignored once the task has ended
        Thread.Sleep(500);  // room for a wrong second final callback
        Equal(1, stops, "Canceled events");
        Equal(1, oldStops, "Stopped events, for hosts written before Canceled");
        Equal(0, finishes, "Finished events");
        Equal(1, upload.FinalCallbacks, "final callbacks");
        Equal(strays, client.StrayFinalCallbacks, "stray final callbacks");
        Check(!Stored(path), "nothing stored");
    }

    private static string[] ToolStates(string path)
    {
        var p = Process.Start(new ProcessStartInfo(tool, "sha \"" + path + "\"") {
            UseShellExecute = false, RedirectStandardOutput = true });
        var lines = p.StandardOutput.ReadToEnd()
                     .Split(new[] { '\n' }, StringSplitOptions.RemoveEmptyEntries);
        Check(p.WaitForExit(60000) && p.ExitCode == 0, "xpupload sha ran");
        return lines;
    }

    private static void Hashing()
    {
        foreach (var size in new[] { 0, 1, Block, 3 * Block + 5 })
        {
            var path = MakeFile(size);
            var expected = ToolStates(path);
            var offsets = new List<long>();
            var job = client.StartHash(path, (total, offset) => {
                lock (offsets) offsets.Add(offset);
            });
            Check(job.Result.Wait(Long), "background hashing finished");
            Check(expected.SequenceEqual(job.Result.Result.Select(Hex)),
                  "background = tool, size " + size);
            Check(expected.SequenceEqual(client.HashFile(path).Select(Hex)),
                  "blocking = tool, size " + size);
            Equal((long)size, job.FileSize, "size reported");
            var blocks = Enumerable.Range(0, (size + Block - 1) / Block)
                                   .Select(i => (long)i * Block);
            lock (offsets) Check(blocks.SequenceEqual(offsets), "a progress report per block");
        }
    }

    // A stream whose reads fail from the second block on.
    private sealed class FailingStream : FileStream
    {
        public FailingStream(string path) : base(path, FileMode.Open, FileAccess.Read) { }

        public override int Read(byte[] array, int offset, int count)
        {
            if (Position >= Block) throw new IOException("bad sector");
            return base.Read(array, offset, count);
        }
    }

    private static void FailingRead()
    {
        var path = MakeFile(3 * Block);
        var states = client.HashFile(path);
        client.FileOpener = p => new FailingStream(p);
        var io = Thrown(() => client.StartUpload(path, Uin, KeyFor(path), states).Wait(Long));
        Equal(typeof(IOException), io.GetType(), "a failed read is an IOException: " + io);
        Equal(5, (int)io.Data["errno"], "the read's error number (EIO)");
        Check(io.Message.Contains("bad sector") || io.Message.Contains("errno 5"),
              "the message names the failure: " + io.Message);
        var e = (UploadException)io.InnerException;
        Equal(ErrorCode.ErrReadData, e.Code, "code");
        Equal("XPUPLOAD_ERR_READ_DATA", e.CodeName, "name");
        Equal("read data failed", e.LibraryMessage, "message");
        Equal(5, e.OsError, "the error number the library was given back");
        Check(!Stored(path), "nothing stored");
        var hashing = Thrown(() => client.StartHash(path).Result.Wait(Long));
        Equal(typeof(IOException), hashing.GetType(), "hashing's failed read: " + hashing);
        Equal(5, (int)((HashException)hashing.InnerException).Code, "the file's own code (EIO)");
    }

    private static void RateLimit()
    {
        var path = MakeFile(3 * Block);
        client.Settings.RateLimit = Block;  // 512 KiB/s, at most one second's worth at once
        var clock = Stopwatch.StartNew();
        Check(client.StartUpload(path, Uin, KeyFor(path)).Wait(Long), "uploaded");
        Check(clock.Elapsed >= TimeSpan.FromSeconds(1.5),
              "held to the limit, took " + clock.Elapsed);
        Check(Stored(path), "stored");
    }

    private static void Codes()
    {
        var header = File.ReadAllText(Path.Combine(AppDomain.CurrentDomain.BaseDirectory,
                                                   "xpuploadErrors.h"));
        var fields = Enum.GetNames(typeof(ErrorCode)).ToDictionary(
            n => n, n => (int)(ErrorCode)Enum.Parse(typeof(ErrorCode), n));
        var named = new HashSet<string>();
        int seen = 0;
        foreach (Match m in Regex.Matches(header, @"^#define XPUPLOAD_(\w+) \(?(-?\d+)\)?",
                                          RegexOptions.Multiline))
        {
            var name = m.Groups[1].Value;
            if (name.StartsWith("TOOL_")) continue;  // the tool's own, not a host's
            var pascal = string.Concat(name.Split('_')
                                           .Select(w => w[0] + w.Substring(1).ToLower()));
            Check(fields.ContainsKey(pascal), "ErrorCode." + pascal);
            named.Add(pascal);
            Equal(int.Parse(m.Groups[2].Value), fields[pascal], pascal);
            if (name.StartsWith("ERR_"))
            {
                var code = (ErrorCode)fields[pascal];
                var library = name == "ERR_HASH_BUFFER" ? ErrorCodes.HashingName(code)
                                                        : ErrorCodes.UploadName(code);
                Equal("XPUPLOAD_" + name, library, "library's name of " + pascal);
            }
            if (name.StartsWith("E_"))
                Equal("XPUPLOAD_" + name, ErrorCodes.CallName((ErrorCode)fields[pascal]), pascal);
            seen++;
        }
        Check(seen > 30, "the header's codes were read");
        // No member the header lacks (a misspelt or invented one would pass unseen above).
        Equal("", string.Join(" ", fields.Keys.Where(k => !named.Contains(k))),
              "ErrorCode members the header does not define");
        Equal(0x10001u, XpUploadClient.ApiVersion, "API version 1.1");
    }

    // The exception an action throws, unwrapped from an AggregateException.
    private static Exception Thrown(Action action)
    {
        try
        {
            action();
        }
        catch (AggregateException a)
        {
            return a.InnerException;
        }
        catch (Exception e)
        {
            return e;
        }
        throw new Exception("nothing was thrown");
    }

    private static void LocalFileFailures()
    {
        var missing = Path.Combine(work, "missing-" + Guid.NewGuid().ToString("N") + ".bin");
        // Hashed in the background first (no states): that is where a missing file fails.
        var e = Thrown(() => client.UploadAsync(missing, Uin, "k").Wait(Long));
        Check(e is FileNotFoundException, "a missing file: FileNotFoundException, got " + e);
        Equal(missing, ((FileNotFoundException)e).FileName, "its file name");
        Equal(2, (int)e.Data["errno"], "ENOENT");
        Check(e.InnerException is HashException, "the library's exception inside");
        // The same on the calling thread.
        e = Thrown(() => client.HashFile(missing));
        Check(e is FileNotFoundException, "HashFile of a missing file, got " + e);
        Equal(2, (int)e.Data["errno"], "ENOENT from HashFile");
        // An opener that is refused (root ignores file modes, so the opener says it).
        var path = MakeFile(2 * Block + 3);
        var states = client.HashFile(path);
        client.FileOpener = p => { throw new UnauthorizedAccessException("no access to " + p); };
        e = Thrown(() => client.UploadAsync(path, Uin, KeyFor(path), states).Wait(Long));
        Check(e is UnauthorizedAccessException, "a refused open: UnauthorizedAccessException, got " + e);
        Equal(13, (int)e.Data["errno"], "EACCES");
        var u = (UploadException)e.InnerException;
        Equal(13, u.OsError, "the error number reached the library and came back");
        Equal(ErrorCode.ErrReadData, u.Code, "the task's code");
        Check(!Stored(path), "nothing stored");
    }

    private static void TlsCauses()
    {
        var other = Path.Combine(work, "other-ca.pem");
        RunTool("openssl", "req -x509 -newkey rsa:2048 -nodes -subj /CN=another-ca -days 2 -keyout " +
                Path.Combine(work, "other-ca.key") + " -out " + other);
        var rows = new[] {
            new { name = "a CA that did not sign the server's certificate", ca = other,
                  code = ErrorCode.ErrTlsUntrusted, tls = TlsCheck.Untrusted },
            new { name = "a CA file that is not there", ca = Path.Combine(work, "no-such-ca.pem"),
                  code = ErrorCode.ErrCaFile, tls = TlsCheck.None },
        };
        try
        {
            foreach (var row in rows)
            {
                client.Settings.CaFile = row.ca;
                var path = MakeFile(1000);
                var e = Failure(client.StartUpload(path, Uin, KeyFor(path)));
                Equal(row.code, e.Code, row.name + ": code");
                Equal(row.tls, e.TlsCheck, row.name + ": the failed check");
                Equal(ErrorCodes.Describe(row.code, true), e.Cause, row.name + ": the cause");
                Check(e.Message.Contains(e.Cause), row.name + ": Message names it: " + e.Message);
                Check(!e.Message.Contains("busy"), row.name + ": never busy: " + e.Message);
                Check(e.TransportError.Length > 0, row.name + ": libcurl's own text");
                Check(!Stored(path), row.name + ": nothing stored");
            }
        }
        finally
        {
            client.Settings.CaFile = ca;
        }
    }

    // A CA of our own and server certificates it signed: good for 127.0.0.1, expired, and for
    // another name. Returns the CA file; certificate NAME is NAME.pem and NAME.key in dir.
    private static string MakeCertificates(string dir)
    {
        Directory.CreateDirectory(dir);
        const string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        Func<string, string> at = f => Path.Combine(dir, f);
        RunTool("openssl", string.Format("req -x509 {0} -keyout {1} -out {2} -subj /CN=test-ca " +
            "-days 2 -addext basicConstraints=critical,CA:TRUE -addext keyUsage=keyCertSign",
            ec, at("ca.key"), at("ca.pem")));
        int serial = 10;
        foreach (var cert in new[] { new[] { "good", "IP:127.0.0.1", "2" },
                                     new[] { "expired", "IP:127.0.0.1", "-1" },
                                     new[] { "other-name", "DNS:other.example", "2" } })
        {
            File.WriteAllText(at(cert[0] + ".ext"), "subjectAltName=" + cert[1] + "\n");
            RunTool("openssl", string.Format("req {0} -keyout {1} -out {2} -subj /CN={3}", ec,
                at(cert[0] + ".key"), at(cert[0] + ".csr"), cert[1].Substring(cert[1].IndexOf(':') + 1)));
            RunTool("openssl", string.Format("x509 -req -in {0} -CA {1} -CAkey {2} -set_serial {3} " +
                "-days {4} -extfile {5} -out {6}", at(cert[0] + ".csr"), at("ca.pem"), at("ca.key"),
                serial++, cert[2], at(cert[0] + ".ext"), at(cert[0] + ".pem")));
        }
        return at("ca.pem");
    }

    // A second reference server with a given certificate and our test's secret; returns it
    // with its "127.0.0.1:PORT".
    private static Process StartServer(string cert, string key, string data, out string address)
    {
        Directory.CreateDirectory(data);
        var secretFile = Path.Combine(data, "test-secret");
        File.WriteAllText(secretFile, secret + "\n");
        var p = Process.Start(new ProcessStartInfo(serverBin, string.Format(
            "--data-dir {0} --secret-file {1} --report-port -1 --cert {2} --key {3}", data,
            secretFile, cert, key)) { UseShellExecute = false, RedirectStandardOutput = true,
                                      RedirectStandardError = true });
        p.ErrorDataReceived += (s, e) => { };
        p.BeginErrorReadLine();
        var first = p.StandardOutput.ReadLineAsync();
        if (!first.Wait(TimeSpan.FromSeconds(20)) || first.Result == null ||
            !first.Result.StartsWith("https-port="))
        {
            try { p.Kill(); } catch (Exception) { }
            throw new Exception("the second server did not start");
        }
        address = "127.0.0.1:" + first.Result.Split(' ')[0].Substring("https-port=".Length);
        return p;
    }

    private static void CertificateChecks()
    {
        var dir = Path.Combine(work, "certs");
        var testCa = MakeCertificates(dir);
        var rows = new[] {
            new { cert = "expired", tls = TlsCheck.Expired, words = "expired" },
            new { cert = "other-name", tls = TlsCheck.NameMismatch, words = "name" },
            // The same CA and server take an upload with a certificate that is neither: the
            // rows above fail for their certificate's fault alone.
            new { cert = "good", tls = TlsCheck.None, words = "" },
        };
        try
        {
            foreach (var row in rows)
            {
                string address;
                var server = StartServer(Path.Combine(dir, row.cert + ".pem"),
                                         Path.Combine(dir, row.cert + ".key"),
                                         Path.Combine(work, "server-" + row.cert), out address);
                try
                {
                    client.Settings.UploadHost = address;
                    client.Settings.CaFile = testCa;
                    var path = MakeFile(1000);
                    var upload = client.StartUpload(path, Uin, KeyFor(path));
                    if (row.tls == TlsCheck.None)
                    {
                        Check(upload.Wait(Long), row.cert + ": uploaded");
                        continue;
                    }
                    var e = Failure(upload);
                    Equal(ErrorCode.ErrTlsUntrusted, e.Code, row.cert + ": code");
                    Equal(row.tls, e.TlsCheck, row.cert + ": the failed check");
                    Check(e.TransportError.Contains(row.words),
                          row.cert + ": libcurl's text says it: " + e.TransportError);
                    Check(e.Message.Contains(e.TransportError), row.cert + ": Message carries it");
                    Check(!e.Message.Contains("busy"), row.cert + ": never busy: " + e.Message);
                }
                finally
                {
                    try { server.Kill(); server.WaitForExit(10000); } catch (Exception) { }
                }
            }
        }
        finally
        {
            client.Settings.UploadHost = host;
            client.Settings.CaFile = ca;
        }
    }

    private static void Describe()
    {
        foreach (var code in new[] { ErrorCode.ErrTlsUntrusted, ErrorCode.ErrCaFile,
                                     (ErrorCode)40002, ErrorCode.ErrConnect, (ErrorCode)123456 })
        {
            var english = ErrorCodes.Describe(code, true);
            var chinese = ErrorCodes.Describe(code, false);
            Check(english.Length > 0 && chinese.Length > 0, "a sentence for " + (int)code);
            Check(english != chinese, "two languages for " + (int)code);
            Check(!english.Contains("busy") && !chinese.Contains("服务繁忙"),
                  "not \"server is busy\" for " + (int)code);
        }
    }

    private static void LogLevel()
    {
        Equal(3, client.Settings.LogLevel, "every line by default");
        var levels = new List<int>();
        EventHandler<LogEventArgs> handler = (s, e) => { lock (levels) levels.Add(e.Level); };
        client.Log += handler;
        try
        {
            foreach (var level in new[] { 1, 2, 3 })
            {
                client.Settings.LogLevel = level;
                lock (levels) levels.Clear();
                var path = MakeFile(Block + 11);
                Check(client.StartUpload(path, Uin, KeyFor(path)).Wait(Long), "uploaded");
                lock (levels)
                {
                    Check(levels.All(l => l <= level), "no line above " + level);
                    if (level > 1) Check(levels.Contains(level), "lines at " + level);
                }
            }
            var bad = Thrown(() => client.Settings.LogLevel = 4);
            Check(bad is XpUploadCallException, "level 4 refused, got " + bad);
            Equal(ErrorCode.EInvalidArgument, ((XpUploadCallException)bad).Code, "its code");
            Equal(3, client.Settings.LogLevel, "a refused level changes nothing");
        }
        finally
        {
            client.Log -= handler;
            client.Settings.LogLevel = 3;
        }
    }

    private static void RunTool(string file, string arguments)
    {
        var p = Process.Start(new ProcessStartInfo(file, arguments) {
            UseShellExecute = false, RedirectStandardError = true });
        p.StandardError.ReadToEnd();
        Check(p.WaitForExit(60000) && p.ExitCode == 0, file + " ran");
    }

    // The statistics records the reference server's report endpoint received.
    private static List<Dictionary<string, object>> Records()
    {
        var found = new List<Dictionary<string, object>>();
        var file = Path.Combine(dataDir, "reports.jsonl");
        if (!File.Exists(file)) return found;
        string[] lines;
        using (var f = new FileStream(file, FileMode.Open, FileAccess.Read, FileShare.ReadWrite))
        using (var r = new StreamReader(f, new UTF8Encoding(false)))
            lines = r.ReadToEnd().Split('\n');
        var json = new JavaScriptSerializer();
        foreach (var line in lines.Where(l => l.Trim().Length > 0 && l.EndsWith("}")))
        {
            var body = json.DeserializeObject(line) as Dictionary<string, object>;
            object data;
            if (body != null && body.TryGetValue("data", out data) && data is object[])
                found.AddRange(((object[])data).OfType<Dictionary<string, object>>());
        }
        return found;
    }

    private static Dictionary<string, object> WaitForRecord(string fileName)
    {
        return WaitForRecord(d => (d["t_file_name"] as string) == fileName &&
                                  Convert.ToInt64(d["t_err_code"]) == 0, fileName);
    }

    private static Dictionary<string, object> WaitForRecord(
        Func<Dictionary<string, object>, bool> match, string what)
    {
        var deadline = DateTime.UtcNow.AddSeconds(30);
        while (DateTime.UtcNow < deadline)
        {
            var r = Records().FirstOrDefault(match);
            if (r != null) return r;
            Thread.Sleep(50);
        }
        throw new Exception("no statistics record for " + what);
    }

    private static void ReportFieldsAtTheReportEndpoint()
    {
        // Every field differs from the others and from the other row's, so no two can trade
        // places unseen; the uin needs more than 32 bits, a delay all 32.
        var rows = new[] {
            new UploadReport { Action = 7, Uin = 5000000123UL, FileSha = new string('a', 40),
                ServerIp = "10.9.8.7", Flag = true, CtlPacketDelay = 11, CompressedDelay = 22,
                AckPacketDelay = 33, MultiConnection = false, ErrorCode = -4242,
                Url = "https://u.example/x", FileId = "fid-77", FileName = "name-88.bin" },
            new UploadReport { Action = 9, Uin = 313131UL, FileSha = new string('c', 40),
                ServerIp = "10.1.1.2", Flag = false, CtlPacketDelay = 4294967295u,
                CompressedDelay = 5, AckPacketDelay = 6, MultiConnection = true,
                ErrorCode = 100028, Url = "https://v.example/y", FileId = "fid-55",
                FileName = "name-66.bin" },
        };
        foreach (var row in rows)
        {
            client.ReportUploadData(row);
            var r = WaitForRecord(d => d.ContainsKey("t_file_id") &&
                                       (d["t_file_id"] as string) == row.FileId, row.FileId);
            var name = row.FileId + ": ";
            Equal((long)row.Action, Convert.ToInt64(r["t_action"]), name + "t_action");
            Equal(row.Uin, Convert.ToUInt64(r["t_uin"]), name + "t_uin");
            Equal(row.FileSha, r["t_file_sha"] as string, name + "t_file_sha");
            Equal(row.ServerIp, r["t_server_ip"] as string, name + "t_server_ip");
            Equal(row.Flag ? 1L : 0L, Convert.ToInt64(r["t_flag"]), name + "t_flag");
            Equal((long)row.CtlPacketDelay, Convert.ToInt64(r["t_ctl_packet_delay"]),
                  name + "t_ctl_packet_delay");
            Equal((long)row.CompressedDelay, Convert.ToInt64(r["t_compressed_delay"]),
                  name + "t_compressed_delay");
            Equal((long)row.AckPacketDelay, Convert.ToInt64(r["t_ack_packet_delay"]),
                  name + "t_ack_packet_delay");
            Equal(row.MultiConnection ? 3L : 1L, Convert.ToInt64(r["t_conn_num"]),
                  name + "t_conn_num");
            Equal((long)row.ErrorCode, Convert.ToInt64(r["t_err_code"]), name + "t_err_code");
            Equal(row.Url, r["t_url"] as string, name + "t_url");
            Equal(row.FileName, r["t_file_name"] as string, name + "t_file_name");
        }
        var none = Thrown(() => client.ReportUploadData(null));
        Check(none is ArgumentNullException, "a null report refused, got " + none);
    }

    private static void TaskValuesAtTheReportEndpoint()
    {
        // Values differ within a row and between rows, so no two can trade places unseen.
        var rows = new[] {
            new { uin = 424243L, ftn = true, ctl = 1101u, compressed = 2202u, ack = 3303u, net = 2u },
            new { uin = 515151L, ftn = false, ctl = 7u, compressed = 0u, ack = 4294967295u, net = 3u },
        };
        try
        {
            foreach (var row in rows)
            {
                client.Settings.NetType = row.net;
                var path = MakeFile(2 * Block + 17);
                var upload = client.CreateUpload(path, row.uin, KeyForUin(row.uin, path), null, "",
                                                 row.ftn, "", row.ctl, row.compressed, row.ack);
                upload.Start();
                Check(upload.Wait(Long), "uploaded");
                Check(Stored(path), "stored");
                var r = WaitForRecord(path);
                var name = "uin " + row.uin;
                Equal(row.uin, Convert.ToInt64(r["t_uin"]), name + ": t_uin");
                Equal(row.ftn ? 1L : 0L, Convert.ToInt64(r["t_flag"]), name + ": t_flag");
                Equal((long)row.ctl, Convert.ToInt64(r["t_ctl_packet_delay"]), name + ": ctl delay");
                Equal((long)row.compressed, Convert.ToInt64(r["t_compressed_delay"]),
                      name + ": compressed delay");
                Equal((long)row.ack, Convert.ToInt64(r["t_ack_packet_delay"]), name + ": ack delay");
                Equal((long)row.net, Convert.ToInt64(r["t_network"]), name + ": t_network");
                Equal("mono", r["t_platform_name"] as string, name + ": the client's platform");
                Equal("sdk_1.0.0", r["t_app_ver"] as string, name + ": the client's version");
            }
        }
        finally
        {
            client.Settings.NetType = 0;
        }
    }

    private static int IndexOf(byte[] haystack, byte[] needle, int from)
    {
        for (int i = from; i + needle.Length <= haystack.Length; i++)
        {
            int j = 0;
            while (j < needle.Length && haystack[i + j] == needle[j]) j++;
            if (j == needle.Length) return i;
        }
        return -1;
    }

    // A reference server of our own behind a recording relay, for packet members the server
    // does not keep. RSA throughout: Mono's TLS reads no EC keys, so the relay's upstream leg
    // goes to a server with an RSA certificate, and the relay serves one from PKCS#12 (3DES,
    // the encryption Mono reads). Returns the server; ca is the CA the library must trust,
    // data the server's data directory, pkcs12 the relay's certificate, port the server's.
    private static Process StartRelayedServer(string name, out string ca, out string data,
                                              out string pkcs12, out int port)
    {
        var dir = Path.Combine(work, name + "-certs");
        Directory.CreateDirectory(dir);
        Func<string, string> at = f => Path.Combine(dir, f);
        RunTool("openssl", string.Format("req -x509 -newkey rsa:2048 -nodes -keyout {0} -out {1} " +
            "-subj /CN=relay-test-ca -days 2 -addext basicConstraints=critical,CA:TRUE " +
            "-addext keyUsage=keyCertSign", at("ca.key"), at("ca.pem")));
        File.WriteAllText(at("leaf.ext"), "subjectAltName=IP:127.0.0.1\n");
        RunTool("openssl", string.Format("req -newkey rsa:2048 -nodes -keyout {0} -out {1} " +
            "-subj /CN=127.0.0.1", at("leaf.key"), at("leaf.csr")));
        RunTool("openssl", string.Format("x509 -req -in {0} -CA {1} -CAkey {2} -set_serial 20 " +
            "-days 2 -extfile {3} -out {4}", at("leaf.csr"), at("ca.pem"), at("ca.key"),
            at("leaf.ext"), at("leaf.pem")));
        RunTool("openssl", string.Format("pkcs12 -export -in {0} -inkey {1} -out {2} " +
            "-passout pass: -keypbe PBE-SHA1-3DES -certpbe PBE-SHA1-3DES -macalg sha1",
            at("leaf.pem"), at("leaf.key"), at("leaf.p12")));
        ca = at("ca.pem");
        pkcs12 = at("leaf.p12");
        data = Path.Combine(work, name + "-server");
        string address;
        var server = StartServer(at("leaf.pem"), at("leaf.key"), data, out address);
        port = int.Parse(address.Substring(address.LastIndexOf(':') + 1));
        return server;
    }

    private static bool StoredIn(string data, string path)
    {
        var stored = Path.Combine(data, "store", Sha1Hex(path));
        return File.Exists(stored) &&
               File.ReadAllBytes(stored).SequenceEqual(File.ReadAllBytes(path));
    }

    // What the library sent from the opening packet on, and its query line.
    private static string OpeningPacket(byte[] sent, string what, out string query)
    {
        var start = IndexOf(sent, Encoding.ASCII.GetBytes("cmd=247160"), 0);
        Check(start >= 0, what + ": the relay saw the opening packet");
        var opening = Encoding.UTF8.GetString(sent, start, Math.Min(sent.Length - start, 8 * 1024));
        query = opening.Substring(0, Math.Min(300, opening.Length));
        return opening;
    }

    private static void OpeningPacketCarriesExServerIpAndFtnType()
    {
        string testCa, data, pkcs12;
        int port;
        var server = StartRelayedServer("ex", out testCa, out data, out pkcs12, out port);
        // "ftntoken" is the address's bytes a + 256 b + 65536 c + 16777216 d; a nonzero
        // upload type sends "flag=0". Values differ within a row and between the rows.
        var rows = new[] {
            new { ex = "ex-value-17", ip = "10.1.2.3", token = "50462986", ftn = true, flag = "0" },
            new { ex = "ex-other-42", ip = "192.168.7.9", token = "151496896", ftn = false, flag = "1" },
        };
        try
        {
            foreach (var row in rows)
            {
                byte[] sent;
                var path = MakeFile(2 * Block + 5);
                using (var relay = new RecordingRelay(port, pkcs12, testCa))
                {
                    client.Settings.UploadHost = relay.Host;
                    client.Settings.CaFile = testCa;
                    var upload = client.CreateUpload(path, Uin, KeyFor(path), null, row.ip,
                                                     row.ftn, row.ex);
                    upload.Start();
                    Check(upload.Wait(Long), row.ex + ": uploaded through the relay");
                    sent = relay.Sent();
                }
                Check(StoredIn(data, path), row.ex + ": stored");
                string query;
                var opening = OpeningPacket(sent, row.ex, out query);
                Check(query.Contains("uin=" + Uin + "&"), row.ex + ": its uin: " + query);
                Check(query.Contains("&flag=" + row.flag + " "), row.ex + ": its flag: " + query);
                Check(opening.Contains("\"ex\": \"" + row.ex + "\""), row.ex + ": its ex");
                Check(opening.Contains("\"ftntoken\": \"" + row.token + "\""),
                      row.ex + ": its ftntoken " + row.token);
            }
        }
        finally
        {
            client.Settings.UploadHost = host;
            client.Settings.CaFile = ca;
            try { server.Kill(); server.WaitForExit(10000); } catch (Exception) { }
        }
    }

    // The client's identity goes in once per process (the client is a singleton), so a child
    // process of this program makes a client of its own with these values and uploads once.
    private const string IdentityChildFlag = "--identity-child";
    private const long IdentityUin = 606162;

    // args: flag, file, key, upload host, report host, CA file, config directory.
    private static int IdentityChild(string[] args)
    {
        try
        {
            var c = new XpUploadClient(configDir: args[6], terminal: "term-31",
                                       platformName: "plat-47", appVersion: "9.8.7",
                                       qua: "qua-53", appId: 6061);
            c.Isp = 71;
            c.Settings.UploadHost = args[3];
            c.Settings.ReportHost = args[4];
            c.Settings.CaFile = args[5];
            bool uploaded = c.StartUpload(args[1], IdentityUin, args[2]).Wait(Long);
            c.Dispose();
            return uploaded ? 0 : 1;
        }
        catch (Exception e)
        {
            Console.Error.WriteLine(e);
            return 1;
        }
    }

    private static void ClientIdentityReachesThePacketsAndTheStatistics()
    {
        string testCa, data, pkcs12;
        int port;
        var server = StartRelayedServer("identity", out testCa, out data, out pkcs12, out port);
        try
        {
            var path = MakeFile(Block + 31);
            byte[] sent;
            using (var relay = new RecordingRelay(port, pkcs12, testCa))
            {
                var self = System.Reflection.Assembly.GetExecutingAssembly().Location;
                var p = Process.Start(new ProcessStartInfo("mono", string.Format(
                    "\"{0}\" {1} \"{2}\" {3} {4} {5} \"{6}\" \"{7}\"", self, IdentityChildFlag,
                    path, KeyForUin(IdentityUin, path), relay.Host,
                    Environment.GetEnvironmentVariable("XPUPLOAD_TEST_REPORT_HOST"), testCa,
                    work)) { UseShellExecute = false, RedirectStandardError = true });
                var errors = p.StandardError.ReadToEndAsync();
                Check(p.WaitForExit(120000), "the child ended");
                Check(p.ExitCode == 0, "the child uploaded: " + errors.Result);
                sent = relay.Sent();
            }
            Check(StoredIn(data, path), "stored");
            string query;
            OpeningPacket(sent, "identity", out query);
            Check(query.Contains("appid=6061&"), "the app id in the query: " + query);
            Check(query.Contains("qua=qua-53&"), "the qua in the query: " + query);
            var r = WaitForRecord(path);
            Equal("term-31", r["t_terminal"] as string, "t_terminal");
            Equal("plat-47", r["t_platform_name"] as string, "t_platform_name");
            Equal("sdk_9.8.7", r["t_app_ver"] as string, "t_app_ver");
            Equal(71L, Convert.ToInt64(r["t_isp"]), "t_isp");
            Equal(IdentityUin, Convert.ToInt64(r["t_uin"]), "t_uin");
        }
        finally
        {
            try { server.Kill(); server.WaitForExit(10000); } catch (Exception) { }
        }
    }

    private const string ProxyUser = "alice-7", ProxyPassword = "s3cret-9";

    // tinyproxy on 127.0.0.1 asking for Basic credentials; returns it with its port and log.
    private static Process StartTinyproxy(out int port, out string log)
    {
        for (int attempt = 0; attempt < 5; attempt++)  // a free port may be taken meanwhile
        {
            port = ClosedPort();
            log = Path.Combine(work, "tinyproxy-" + port + ".log");
            var conf = Path.Combine(work, "tinyproxy-" + port + ".conf");
            bool root = Environment.UserName == "root";
            File.WriteAllText(conf, string.Format(
                "Port {0}\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 60\nLogFile \"{1}\"\n" +
                "LogLevel Info\nMaxClients 20\nBasicAuth {2} {3}\n{4}", port, log, ProxyUser,
                ProxyPassword, root ? "User root\nGroup root\n" : ""));
            var p = Process.Start(new ProcessStartInfo("tinyproxy", "-d -c " + conf) {
                UseShellExecute = false, RedirectStandardOutput = true, RedirectStandardError = true });
            var deadline = DateTime.UtcNow.AddSeconds(10);
            while (DateTime.UtcNow < deadline && !p.HasExited)
            {
                try
                {
                    using (var c = new TcpClient()) { c.Connect(IPAddress.Loopback, port); }
                    return p;
                }
                catch (SocketException) { Thread.Sleep(50); }
            }
            if (!p.HasExited) p.Kill();
        }
        throw new Exception("tinyproxy did not start");
    }

    private static string ReadShared(string file)
    {
        if (!File.Exists(file)) return "";
        using (var f = new FileStream(file, FileMode.Open, FileAccess.Read, FileShare.ReadWrite))
        using (var r = new StreamReader(f)) return r.ReadToEnd();
    }

    private static void ProxyParts()
    {
        int port;
        string log;
        var proxy = StartTinyproxy(out port, out log);
        try
        {
            var serverPort = host.Substring(host.LastIndexOf(':') + 1);
            // Wrong parts first: each must be refused by the proxy, so none goes unused.
            foreach (var wrong in new[] { new[] { ProxyPassword, ProxyUser },  // swapped
                                          new[] { ProxyUser, ProxyPassword + "x" } })
            {
                client.Settings.SetProxy("127.0.0.1", (uint)port, wrong[0], wrong[1]);
                var bad = MakeFile(1000);
                Failure(client.StartUpload(bad, Uin, KeyFor(bad)));
                Check(!Stored(bad), "nothing stored through a refused proxy");
            }
            var before = ReadShared(log);
            Check(before.Contains("CONNECT 127.0.0.1:" + serverPort), "they did reach the proxy");
            Check(!before.Contains("Established connection"), "the proxy let none through");
            client.Settings.SetProxy("127.0.0.1", (uint)port, ProxyUser, ProxyPassword);
            var path = MakeFile(Block + 9);
            Check(client.StartUpload(path, Uin, KeyFor(path)).Wait(Long), "uploaded");
            Check(Stored(path), "stored through the proxy");
            Check(ReadShared(log).Substring(before.Length).Contains("Established connection"),
                  "the upload went through the proxy");
        }
        finally
        {
            client.Settings.ClearProxy();
            try { proxy.Kill(); proxy.WaitForExit(10000); } catch (Exception) { }
        }
    }

    private static void RateMeterRows()
    {
        // (time ms, bytes) samples in order, and the rate after the last one.
        var rows = new[] {
            new { name = "one sample", samples = new long[,] { { 0, 500 } }, rate = 0L },
            new { name = "one second", samples = new long[,] { { 0, 0 }, { 1000, 500 } }, rate = 500L },
            new { name = "same time", samples = new long[,] { { 7, 0 }, { 7, 900 } }, rate = 0L },
            new { name = "quarter second", samples = new long[,] { { 100, 1000 }, { 350, 3000 } },
                  rate = 8000L },
            // The window keeps the newest sample at or before its start (2000 at 5000 - 3000).
            new { name = "older samples leave", samples = new long[,] {
                      { 0, 0 }, { 1000, 1000 }, { 2000, 2000 }, { 5000, 8000 } }, rate = 2000L },
            new { name = "a pause inside the window", samples = new long[,] {
                      { 0, 0 }, { 2500, 0 }, { 3000, 6000 } }, rate = 2000L },
        };
        foreach (var row in rows)
        {
            var meter = new RateMeter();
            long rate = -1;
            for (int i = 0; i < row.samples.GetLength(0); i++)
                rate = meter.Add(row.samples[i, 0], row.samples[i, 1]);
            Equal(row.rate, rate, row.name);
            Equal(rate, meter.Rate(), row.name + ": Rate() after Add");
        }
        Equal(3000L, RateMeter.WindowMs, "the window: the last few seconds");
    }

    // Collects progress reports as they arrive (IProgress<T>.Report on the library's thread).
    private sealed class Reports : IProgress<UploadProgress>
    {
        public readonly List<UploadProgress> All = new List<UploadProgress>();
        public readonly ManualResetEventSlim First = new ManualResetEventSlim();

        public void Report(UploadProgress value)
        {
            lock (All) All.Add(value);
            First.Set();
        }
    }

    private static void UploadAsyncWithProgress()
    {
        var size = 4 * Block + 777;
        var path = MakeFile(size);
        client.Settings.RateLimit = 2 * 1024 * 1024;  // several library reports
        var reports = new Reports();
        // No states: hashed in the background first.
        var task = client.UploadAsync(path, Uin, KeyFor(path), null, reports);
        Check(task.Wait(Long), "uploaded");
        Check(Stored(path), "the server's stored copy matches");
        List<UploadProgress> all;
        lock (reports.All) all = reports.All.ToList();
        Check(all.Count >= 2, "library reports and the final one, got " + all.Count);
        var last = all.Last();
        Check(last.IsFinal, "the last report is the final one");
        Equal(1, all.Count(r => r.IsFinal), "final reports");
        Equal((long)size, last.Uploaded, "the final report's uploaded bytes");
        Equal((long)size, last.FileSize, "the final report's file size");
        Check(all.All(r => r.FileSize == size), "file size in every report");
        var uploaded = all.Select(r => r.Uploaded).ToList();
        Check(uploaded.SequenceEqual(uploaded.OrderBy(u => u)), "uploaded never goes back");
        Check(last.Rate > 0, "the final report carries the binding's rate");
        var library = all.Where(r => !r.IsFinal).ToList();
        Check(library.Count > 0 && library.Last().Speed == last.Speed &&
              library.Last().GainSpeed == last.GainSpeed,
              "the final report repeats the library's last speed figures");
    }

    private static void FinalReportWithoutAny()
    {
        // A small file goes in one control packet before the library's first 200 ms report.
        var path = MakeFile(1001);
        var upload = client.CreateUpload(path, Uin, KeyFor(path));
        var seen = new List<UploadProgressEventArgs>();
        bool finishedAfterReport = false;
        upload.Progress += (s, e) => { lock (seen) seen.Add(e); };
        upload.Finished += (s, e) => { lock (seen) finishedAfterReport = seen.Any(r => r.Progress.IsFinal); };
        upload.Start();
        Check(upload.Wait(Long), "uploaded");
        Check(Stored(path), "stored");
        lock (seen)
        {
            var final = seen.Single(r => r.Progress.IsFinal);
            Equal(1001L, final.Uploaded, "full size from the file when no report gave it");
            Equal(1001L, final.FileSize, "file size");
            Check(finishedAfterReport, "the final report came before Finished");
            Check(ReferenceEquals(final, upload.LastProgress), "LastProgress is the final report");
        }
    }

    private static void UploadAsyncCancelled()
    {
        var path = MakeFile(8 * Block);
        var states = client.HashFile(path);
        client.Settings.RateLimit = 256 * 1024;
        var reports = new Reports();
        using (var cts = new CancellationTokenSource())
        {
            var task = client.UploadAsync(path, Uin, KeyFor(path), states, reports, cts.Token);
            Check(reports.First.Wait(TimeSpan.FromSeconds(30)), "progress before the cancel");
            cts.Cancel();
            try
            {
                task.Wait(Long);
                throw new Exception("the upload was not cancelled");
            }
            catch (AggregateException a)
            {
                Check(a.InnerException is OperationCanceledException,
                      "OperationCanceledException, got " + a.InnerException);
                Equal(cts.Token, ((OperationCanceledException)a.InnerException).CancellationToken,
                      "the caller's token");
            }
        }
        lock (reports.All) Check(!reports.All.Any(r => r.IsFinal), "no final report when cancelled");
        Check(!Stored(path), "nothing stored");
        // A token cancelled before the call starts nothing.
        using (var cts = new CancellationTokenSource())
        {
            cts.Cancel();
            var before = client.OpenFiles;
            var task = client.UploadAsync(path, Uin, KeyFor(path), states, null, cts.Token);
            Check(task.IsCanceled, "cancelled at once");
            Equal(before, client.OpenFiles, "no file object made");
        }
    }

    private static void DisposeWithWorkInFlight()
    {
        client.Settings.RateLimit = 256 * 1024;
        var moving = new ManualResetEventSlim();
        var uploads = new List<Upload>();
        for (int i = 0; i < 3; i++)
        {
            var path = MakeFile(6 * Block);
            var u = client.CreateUpload(path, Uin, KeyFor(path));
            u.Progress += (s, e) => moving.Set();
            u.Start();
            uploads.Add(u);
        }
        Check(moving.Wait(TimeSpan.FromSeconds(30)), "uploads moving");
        client.Dispose();
        foreach (var u in uploads)
        {
            try { u.Wait(Long); throw new Exception("an upload was not stopped"); }
            catch (OperationCanceledException) { }
        }
        Thread.Sleep(500);
        Check(uploads.All(u => u.FinalCallbacks == 1), "one final callback each");
        Equal(0, client.StrayFinalCallbacks, "stray final callbacks");
    }
}
