/* Prints the size of every struct of include/xpupload.h and the offset of each of its members,
 * in declaration order, as the C compiler lays them out:
 *   STRUCT size N
 *   STRUCT MEMBER OFFSET
 * The binding tests compare their hand-written copies of the structs with this. A member
 * added to the header must be added here too; the size lines catch one that was not. */
#include <stddef.h>
#include <stdio.h>

#include "xpupload.h"

#define SIZE(type) printf("%s size %zu\n", #type, sizeof(type))
#define MEMBER(type, member) printf("%s %s %zu\n", #type, #member, offsetof(type, member))

int main(void) {
  SIZE(xpupload_task_details);
  MEMBER(xpupload_task_details, struct_size);
  MEMBER(xpupload_task_details, task_id);
  MEMBER(xpupload_task_details, code);
  MEMBER(xpupload_task_details, tls_check);
  MEMBER(xpupload_task_details, cause);
  MEMBER(xpupload_task_details, transport_error);
  MEMBER(xpupload_task_details, server_message);
  MEMBER(xpupload_task_details, os_error);

  SIZE(xpupload_callbacks);
  MEMBER(xpupload_callbacks, struct_size);
  MEMBER(xpupload_callbacks, context);
  MEMBER(xpupload_callbacks, create_file);
  MEMBER(xpupload_callbacks, destroy_file);
  MEMBER(xpupload_callbacks, open_file);
  MEMBER(xpupload_callbacks, close_file);
  MEMBER(xpupload_callbacks, read_file);
  MEMBER(xpupload_callbacks, get_file_size);
  MEMBER(xpupload_callbacks, on_task_finish);
  MEMBER(xpupload_callbacks, on_task_stop);
  MEMBER(xpupload_callbacks, on_task_progress);
  MEMBER(xpupload_callbacks, write_log);
  MEMBER(xpupload_callbacks, get_isp);
  MEMBER(xpupload_callbacks, on_calc_sha_progress);
  MEMBER(xpupload_callbacks, on_calc_sha_finish);
  MEMBER(xpupload_callbacks, on_task_details);
  MEMBER(xpupload_callbacks, get_file_error);

  SIZE(xpupload_task_params);
  MEMBER(xpupload_task_params, struct_size);
  MEMBER(xpupload_task_params, uin);
  MEMBER(xpupload_task_params, path);
  MEMBER(xpupload_task_params, check_key);
  MEMBER(xpupload_task_params, block_states);
  MEMBER(xpupload_task_params, block_state_count);
  MEMBER(xpupload_task_params, server_ip);
  MEMBER(xpupload_task_params, ftn_type);
  MEMBER(xpupload_task_params, ex);
  MEMBER(xpupload_task_params, ctl_packet_delay);
  MEMBER(xpupload_task_params, compressed_delay);
  MEMBER(xpupload_task_params, ack_packet_delay);
  MEMBER(xpupload_task_params, reserved_text);
  MEMBER(xpupload_task_params, reserved_number);

  SIZE(xpupload_report_params);
  MEMBER(xpupload_report_params, struct_size);
  MEMBER(xpupload_report_params, action);
  MEMBER(xpupload_report_params, uin);
  MEMBER(xpupload_report_params, file_sha);
  MEMBER(xpupload_report_params, server_ip);
  MEMBER(xpupload_report_params, flag);
  MEMBER(xpupload_report_params, ctl_packet_delay);
  MEMBER(xpupload_report_params, compressed_delay);
  MEMBER(xpupload_report_params, ack_packet_delay);
  MEMBER(xpupload_report_params, multi_connection);
  MEMBER(xpupload_report_params, error_code);
  MEMBER(xpupload_report_params, url);
  MEMBER(xpupload_report_params, file_id);
  MEMBER(xpupload_report_params, file_name);
  MEMBER(xpupload_report_params, reserved);
  MEMBER(xpupload_report_params, reserved_number);
  return 0;
}
