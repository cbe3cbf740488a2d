// A minimal C# host: hashes one file and uploads it, printing progress.
// usage: mono UploadExample.exe FILE HOST[:PORT] REPORT_HOST[:PORT] CA_FILE UIN UPLOAD_KEY
// Build: mcs -r:Xpupload.dll UploadExample.cs (bindings/dotnet/build-mono.sh); libxpupload.so
// on the library path (xpupload.dll beside the program on Windows).
using System;
using Xpupload;

internal static class UploadExample
{
    private static int Main(string[] args)
    {
        // Not a plain return: Mono waits at exit for the library's threads, which never end.
        XpUploadClient.Exit(Run(args));
        return 1;
    }

    private static int Run(string[] args)
    {
        if (args.Length != 6)
        {
            Console.Error.WriteLine(
                "usage: UploadExample FILE HOST[:PORT] REPORT_HOST[:PORT] CA_FILE UIN UPLOAD_KEY");
            return 2;
        }
        string path = args[0], host = args[1], reportHost = args[2], caFile = args[3];
        long uin = long.Parse(args[4]);
        string key = args[5];

        using (var client = new XpUploadClient(appVersion: "example-1.0", platformName: "mono"))
        {
            client.Settings.UploadHost = host;
            client.Settings.CaFile = caFile;
            client.Settings.ReportHost = reportHost;  // statistics ("" for the service's own)
            client.Settings.English = true;
            try
            {
                byte[][] states = client.HashFile(path);
                Console.WriteLine("{0}: {1} block states", path, states.Length);
                Upload upload = client.CreateUpload(path, uin, key, states);
                // Raised on the library's task thread.
                upload.Progress += (s, p) => Console.WriteLine(
                    "{0,5:F1}%  {1} of {2} bytes  {3} B/s",
                    100.0 * p.Uploaded / p.FileSize, p.Uploaded, p.FileSize, p.Speed);
                upload.Start();
                if (!upload.Wait(TimeSpan.FromMinutes(10)))
                {
                    Console.Error.WriteLine("{0}: no outcome within 10 minutes", path);
                    return 1;
                }
            }
            catch (XpUploadException e)
            {
                Console.Error.WriteLine("{0}: upload failed: {1}", path, e.Message);
                return 1;
            }
            catch (OperationCanceledException)
            {
                Console.Error.WriteLine("{0}: stopped", path);
                return 1;
            }
        }
        Console.WriteLine("{0}: uploaded", path);
        return 0;
    }
}
