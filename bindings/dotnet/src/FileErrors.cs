// A local file's failure in .NET form: FileNotFoundException, UnauthorizedAccessException or
// IOException, with the error number in its message and Data["errno"], and the library's
// exception (code, name) as its InnerException.
using System;
using System.IO;

namespace Xpupload
{
    internal static class FileErrors
    {
        internal const int NoEntry = 2;       // ENOENT (ERROR_FILE_NOT_FOUND on Windows)
        internal const int NoPermission = 1;  // EPERM
        internal const int AccessDenied = 13; // EACCES

        internal static Exception For(int errno, string path, Exception original, Exception inner)
        {
            Exception e;
            string what = original != null ? original.Message : Describe(errno);
            string message = string.Format("{0}: {1} (errno {2}); {3}", path, what, errno,
                                           inner.Message);
            if (original is FileNotFoundException || original is DirectoryNotFoundException ||
                (original == null && errno == NoEntry))
                e = new FileNotFoundException(message, path, inner);
            else if (original is UnauthorizedAccessException ||
                     (original == null && (errno == AccessDenied || errno == NoPermission)))
                e = new UnauthorizedAccessException(message, inner);
            else
                e = new IOException(message, inner);
            e.Data["errno"] = errno;
            return e;
        }

        private static string Describe(int errno)
        {
            switch (errno)
            {
                case NoEntry: return "no such file or directory";
                case AccessDenied: return "permission denied";
                case NoPermission: return "operation not permitted";
                default: return "the file could not be read";
            }
        }
    }
}
