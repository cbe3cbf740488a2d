// Failures as exceptions, each with the library's code and its stable name (xpuploadErrors.h).
using System;
using System.Runtime.InteropServices;

namespace Xpupload
{
    // The library's codes under the header's names (XPUPLOAD_ prefix dropped). An upload's code
    // is one of these, a transport failure (TransportBase + libcurl's or the session's result),
    // a server's refusal ("retcode", passed on: the reference server refuses a wrong upload key
    // with 40002), or the nonzero result of the host's own file open or read.
    public static class ErrorCode
    {
        public const int Ok = 0;
        public const int ErrReadData = 10006;
        public const int ErrNoChannels = 10007;
        public const int ErrChannelData = 10008;
        public const int ErrChannelCheck = 10009;
        public const int ErrTaskGone = 10010;
        public const int ErrNoFileObject = -789;
        public const int ErrHashBuffer = 40002;
        public const int TransportBase = 100000;
        public const int ErrProxyUnresolved = 100005;
        public const int ErrHostUnresolved = 100006;
        public const int ErrConnect = 100007;
        public const int ErrAnswerTooLarge = 100023;
        public const int ErrTimeout = 100028;
        public const int ErrTlsHandshake = 100035;
        public const int ErrSend = 100055;
        public const int ErrReceive = 100056;
        public const int ErrTlsUntrusted = 100060;
        public const int ErrCaFile = 100077;
        public const int ErrSocketWatchdog = 100109;
        public const int ErrRequestRemoved = 100110;
        public const int ErrSessionWrongHandle = 200004;
        public const int ErrSessionNotDone = 200005;
        public const int HttpStatusBase = 200000;
        public const int EInvalidArgument = -3001;
        public const int ENotInitialized = -3002;
        public const int EBadConversion = -3003;
        public const int ENoMemory = -3004;
        public const int EFile = -3005;
        public const int ENoConfigPath = -3006;
        public const int EInternal = -3007;

        // The library's name for a code of an upload ("XPUPLOAD_ERR_CONNECT"), null for a code
        // it does not produce there (a server's refusal, the host's file results).
        public static string UploadName(int code) { return Name(code, Native.Origin.Upload); }
        public static string HashingName(int code) { return Name(code, Native.Origin.Hashing); }
        public static string CallName(int code) { return Name(code, Native.Origin.Call); }

        internal static string Name(int code, Native.Origin origin)
        {
            IntPtr p = Native.xpupload_code_name(code, origin);
            return p == IntPtr.Zero ? null : Marshal.PtrToStringAnsi(p);
        }
    }

    // A failure the library reported: Code, its Name (null for a server's or the file's own
    // code) and the user-visible LibraryMessage.
    public class XpUploadException : Exception
    {
        public int Code { get; private set; }
        public string CodeName { get; private set; }
        public string LibraryMessage { get; private set; }

        internal XpUploadException(int code, string codeName, string message, string context)
            : base(string.Format("{0}{1} (code {2}{3})", context == null ? "" : context + ": ",
                                 string.IsNullOrEmpty(message) ? "failed" : message, code,
                                 codeName == null ? "" : ", " + codeName))
        {
            Code = code;
            CodeName = codeName;
            LibraryMessage = message ?? "";
        }
    }

    // An upload that ended with a failure. A refusal by the server carries the server's code,
    // no name and no library message (the server's text is in the log).
    public sealed class UploadException : XpUploadException
    {
        internal UploadException(int code, string message, string path)
            : base(code, ErrorCode.UploadName(code),
                   string.IsNullOrEmpty(message) && ErrorCode.UploadName(code) == null
                       ? "refused by the server" : message, path) { }
    }

    // Hashing that produced no block state list: for background hashing the library's code
    // or the file's own; for HashFile XPUPLOAD_E_FILE.
    public sealed class HashException : XpUploadException
    {
        internal HashException(int code, string codeName, string path)
            : base(code, codeName, "the file could not be hashed", path) { }
    }

    // A C call that returned a status other than XPUPLOAD_OK (a bug of the caller, mostly).
    public sealed class XpUploadCallException : XpUploadException
    {
        internal XpUploadCallException(string function, int status)
            : base(status, ErrorCode.CallName(status), "call failed", function) { }
    }
}
