/* wine_tls_probe: one HTTPS GET with libcurl alone (the libcurl.dll the package ships),
 * verification on as the library asks for it: CURLOPT_SSL_VERIFYPEER 1, CURLOPT_SSL_VERIFYHOST
 * 2, no CURLOPT_SSL_OPTIONS; with a CA file when one is given, else Windows' own store.
 * Prints libcurl's result code and exits 0 when the transfer completed. e2e-upload.sh runs it
 * under wine to tell wine's certificate checks from the library's.
 * Usage: wine_tls_probe URL [CA_FILE] */
#include <stdio.h>

#include <curl/curl.h>

static size_t discard(char* data, size_t size, size_t count, void* user) {
  (void)data;
  (void)user;
  return size * count;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: wine_tls_probe URL [CA_FILE]\n");
    return 2;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* curl = curl_easy_init();
  char error[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_URL, argv[1]);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  if (argc > 2) curl_easy_setopt(curl, CURLOPT_CAINFO, argv[2]);
  const CURLcode result = curl_easy_perform(curl);
  printf("result=%d %s\n", (int)result, error);
  curl_easy_cleanup(curl);
  curl_global_cleanup();
  return result == CURLE_OK ? 0 : 1;
}
